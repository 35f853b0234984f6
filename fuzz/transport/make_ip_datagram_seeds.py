#!/usr/bin/env python3
"""Seeds of fuzz_ip_datagrams from a stream file made by quellvane-writer:
   make_ip_datagram_seeds.py STREAM.rvxq OUTDIR
Each seed is byte 0 (mode bits), then records of source, clock step, 16-bit
length and datagram: one encoder, two encoders, one encoder over two links,
and mpudp-wrapped datagrams of each kind."""
import os
import struct
import sys


def packets(path, limit):
    data = open(path, "rb").read()
    p, out = 12, []
    while p + 5 <= len(data) and data[p] == 0xB6 and len(out) < limit:
        n = struct.unpack_from("<I", data, p + 1)[0]
        out.append(data[p + 5:p + 5 + n])
        p += 5 + n
    return out


def record(source, step, datagram):
    return bytes([source, step]) + struct.pack("<H", len(datagram)) + datagram


def wrap(packet, seq, kind, long_form):
    head = struct.pack("<HBBB", seq, kind, 0xF6 if long_form else 0xF7, 0x5A)
    return head + (bytes(8) if long_form else b"") + packet


def main():
    stream, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    ps = packets(stream, 60)
    seeds = {
        "one-encoder": b"\x02" + b"".join(record(0, 1, p) for p in ps),
        "two-encoders": b"\x00" + b"".join(record(k % 2 * 9, 2, p[:2] + bytes([p[2] + k % 2]) + p[3:])
                                             for k, p in enumerate(ps)),
        "two-links": b"\x02" + b"".join(record(1 + k % 2, 1, p) for k, p in enumerate(ps)),
        "server": b"\x01" + b"".join(record(k % 3, 40, p) for k, p in enumerate(ps)),
    }
    for kind in (1, 2, 3):
        seeds["wrapped-%d" % kind] = b"\x02" + b"".join(
            record(3, 1, wrap(p, k, kind, k % 2 == 1)) for k, p in enumerate(ps))
    for name, seed in seeds.items():
        open(os.path.join(out, name), "wb").write(seed)


if __name__ == "__main__":
    main()
