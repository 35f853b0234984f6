#!/usr/bin/env python3
"""Plays a stream live over TCP into quellvane while other clients connect
to the same port, and counts the stream's pictures shown exact while they
are there and after they have gone:

   tcp-clients.py [options] OUT_DIR
     --build DIR     build with quellvane and quellvane-writer (default build/release)
     --idle N        clients that connect and send nothing (default 1)
     --garbage N     clients that send random bytes and random packets, each
                     led by a length that fits (default 0)
     --at S --until S  when the other clients are there, in seconds after the
                     sender starts (default 4 and 14)
     --frames N --size WxH  the stream (default 500 frames, 640x360, 25 a second)

The decoder plays in real time onto the recording device (a file per
decoder start): a picture that comes too late is passed over, and while the
stream stalls the last picture, then the standby picture is shown. A
picture counts as shown exact when one of the recordings holds it byte for
byte (the recording's 4:2:2
chroma against the reconstruction's 4:2:0 rows, each written twice). The
stream's picture i is sent i / 25 seconds after the sender starts, so the
pictures sent while the other clients were there are told from those sent
after. Prints both counts and the decoder's restarts.
"""
import argparse
import glob
import hashlib
import os
import random
import signal
import socket
import subprocess
import sys
import threading
import time


def canonical_frames(path):
    """Hashes of the frames of a YUV4MPEG2 file, chroma as 4:2:2 rows."""
    with open(path, "rb") as f:
        tokens = f.readline().split()
        if not tokens or tokens[0] != b"YUV4MPEG2":
            return
        w = int(next(t[1:] for t in tokens if t.startswith(b"W")))
        h = int(next(t[1:] for t in tokens if t.startswith(b"H")))
        is422 = next((t[1:] for t in tokens if t.startswith(b"C")), b"420").startswith(b"422")
        cw = w // 2
        chroma = cw * (h if is422 else h // 2)
        size = w * h + 2 * chroma
        while f.readline().startswith(b"FRAME"):
            data = f.read(size)
            if len(data) < size:
                return
            out = hashlib.sha1(data[:w * h])
            for plane in range(2):
                base = w * h + plane * chroma
                for row in range(h):
                    r = row if is422 else row // 2
                    out.update(data[base + r * cw:base + (r + 1) * cw])
            yield out.digest()


def other_client(port, kind, stop, counts):
    rng = random.Random(kind)
    while not stop.is_set():
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=1)
        except OSError:
            time.sleep(0.1)
            continue
        counts["connections"] += 1
        s.settimeout(0.05)
        try:
            while not stop.is_set():
                # "garbage": random bytes, then random packets each led by a
                # length that fits; "frames": the packets alone.
                if kind in ("garbage", "frames"):
                    data = b"".join(
                        n.to_bytes(2, "little") + os.urandom(n) for n in [rng.randint(8, 1400) for _ in range(4)])
                    if kind == "garbage":
                        data = os.urandom(rng.randint(1, 3000)) + data
                    s.sendall(data)
                try:
                    if s.recv(1) == b"":
                        break
                except socket.timeout:
                    pass
        except OSError:
            pass
        s.close()


def main():
    a = argparse.ArgumentParser(usage=__doc__)
    a.add_argument("out")
    a.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build", "release"))
    a.add_argument("--idle", type=int, default=1)
    a.add_argument("--garbage", type=int, default=0)
    a.add_argument("--at", type=float, default=4)
    a.add_argument("--until", type=float, default=14)
    a.add_argument("--frames", type=int, default=500)
    a.add_argument("--size", default="640x360")
    o = a.parse_args()
    os.makedirs(o.out, exist_ok=True)
    out = os.path.abspath(o.out)
    build = os.path.abspath(o.build)
    writer = os.path.join(build, "tools", "quellvane-writer")
    subprocess.run(["cp", os.path.join(build, "decoder", "quellvane"), out], check=True)
    for old in glob.glob(os.path.join(out, "out-*.y4m")) + [os.path.join(out, "qvn_mplayer.xml")]:
        if os.path.exists(old):
            os.remove(old)
    args = ["--pattern", "moving", "--frames", str(o.frames), "--size", o.size, "--rate", "25", "--gop", "25",
            "--audio", "gsm", "--audio-rate", "48000"]
    args_file = os.path.join(out, "stream.args")
    made = open(args_file).read() if os.path.exists(args_file) else ""
    if made != " ".join(args) or not os.path.exists(os.path.join(out, "stream.rvxq")):
        subprocess.run([writer, "stream", "--out", "stream.rvxq", "--recon", "recon.y4m"] + args, cwd=out,
                       check=True, stdout=subprocess.DEVNULL)
        open(args_file, "w").write(" ".join(args))

    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    env = dict(os.environ, QUELLVANE_PACING="on", QUELLVANE_VIDEO_DEVICE="y4m:out-%n.y4m",
               QUELLVANE_AUDIO_DEVICE="none", QUELLVANE_INSTANCE=f"tcpclients{os.getpid()}")
    log = open(os.path.join(out, "decoder.log"), "w")
    decoder = subprocess.Popen(["./quellvane", "/tcp", "/p", str(port), "/log"], cwd=out, env=env, stdout=log,
                               stderr=subprocess.STDOUT)
    for _ in range(600):
        if "IP Socket is ready" in open(os.path.join(out, "decoder.log")).read():
            break
        time.sleep(0.1)
    sender = subprocess.Popen([writer, "send", "stream.rvxq", "--tcp", "--to", f"127.0.0.1:{port}"], cwd=out,
                              stdout=open(os.path.join(out, "sender.log"), "w"), stderr=subprocess.STDOUT)
    start = time.monotonic()
    stop = threading.Event()
    counts = {"connections": 0}
    threads = [threading.Thread(target=other_client, args=(port, kind, stop, counts))
               for kind in ["idle"] * o.idle + ["garbage"] * o.garbage]
    time.sleep(max(0.0, o.at - (time.monotonic() - start)))
    for t in threads:
        t.start()
    time.sleep(max(0.0, o.until - (time.monotonic() - start)))
    stop.set()
    for t in threads:
        t.join()
    sender.wait()
    time.sleep(3)
    decoder.send_signal(signal.SIGTERM)
    decoder.wait()
    log.close()

    recon = list(canonical_frames(os.path.join(out, "recon.y4m")))
    shown = set()
    for path in sorted(glob.glob(os.path.join(out, "out-*.y4m"))):
        shown.update(canonical_frames(path))
    first = int(o.at * 25)
    last = min(int(o.until * 25), len(recon))
    during = [h in shown for h in recon[first:last]]
    after = [h in shown for h in recon[last:]]
    text = open(os.path.join(out, "decoder.log")).read()
    restarts = text.count("Restarting the decoder")

    def pct(v):
        return f"{sum(v)} of {len(v)} ({100.0 * sum(v) / max(1, len(v)):.1f} %)"

    print(f"{o.idle} idle and {o.garbage} garbage clients from {o.at:g} s to {o.until:g} s "
          f"({counts['connections']} connections): pictures shown exact while they were there {pct(during)}, "
          f"after {pct(after)}; decoder restarts {restarts}")


if __name__ == "__main__":
    main()
