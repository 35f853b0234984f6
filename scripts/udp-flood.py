#!/usr/bin/env python3
"""Sends garbage datagrams to a UDP port, bounded in count and time:
   udp-flood.py HOST PORT SECONDS COUNT [SEED]
COUNT datagrams of random bytes and random sizes (1 to 65,507 bytes, a
quarter of them short enough to look like packets) spread evenly over
SECONDS. Prints one line with what was sent."""
import random
import socket
import sys
import time


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    host, port, seconds, count = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    rng = random.Random(int(sys.argv[5]) if len(sys.argv) == 6 else 1)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    start = time.monotonic()
    sent = total = 0
    for i in range(count):
        due = start + seconds * i / max(count, 1)
        wait = due - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        size = rng.randint(1, 2000) if rng.random() < 0.25 else rng.randint(1, 65507)
        try:
            s.sendto(rng.randbytes(size), (host, port))
            sent += 1
            total += size
        except OSError:
            pass  # a full socket buffer drops it, as a network would
    print(f"flood: {sent} datagrams, {total} bytes in {time.monotonic() - start:.1f} s to {host}:{port}")


if __name__ == "__main__":
    main()
