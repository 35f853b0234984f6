#!/usr/bin/env python3
"""Counts the stream's pictures a looped live run never showed:
   soak-pictures.py RECON.y4m OUT.y4m
RECON holds one lap of the stream's pictures (the writer's reconstruction),
OUT every picture the decoder presented. Each presented picture is found in
the lap by the bytes of its luma plane (the decoder may present the chroma
in another layout); walking the presentations in order, a step forward of
k pictures (k > 1, the lap wrapping round) leaves k - 1 pictures unshown.
Prints the pictures shown, repeated and never shown, and those presented
that are no picture of the stream (a damaged one)."""
import hashlib
import sys


def frames(path):
    with open(path, "rb") as f:
        header = f.readline().split()
        w = int(next(t[1:] for t in header if t.startswith(b"W")))
        h = int(next(t[1:] for t in header if t.startswith(b"H")))
        c = next((t[1:] for t in header if t.startswith(b"C")), b"420")
        size = w * h + 2 * ((w // 2) * (h if c.startswith(b"422") else h // 2))
        while True:
            line = f.readline()
            if not line:
                return
            data = f.read(size)
            if len(data) < size:
                return
            yield hashlib.sha1(data[:w * h]).digest()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    # A picture may occur more than once in the lap (a still part of the
    # pattern): each presentation is taken as the nearest occurrence ahead,
    # and as the same picture again only when no other occurrence is.
    lap = {}
    n = 0
    for i, h in enumerate(frames(sys.argv[1])):
        lap.setdefault(h, []).append(i)
        n += 1
    shown = repeated = unshown = foreign = 0
    previous = None
    for h in frames(sys.argv[2]):
        places = lap.get(h)
        if places is None:
            foreign += 1
            continue
        i = places[0] if previous is None else min(places, key=lambda p: (p - previous - 1) % n)
        if previous is None:
            shown += 1
        else:
            step = (i - previous) % n
            if step == 0:
                repeated += 1
            else:
                shown += 1
                unshown += step - 1
        previous = i
    print(f"pictures: {shown} shown, {repeated} repeated, {unshown} never shown, {foreign} not of the stream "
          f"(a lap of {n})")


if __name__ == "__main__":
    main()
