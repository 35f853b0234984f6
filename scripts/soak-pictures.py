#!/usr/bin/env python3
"""Counts the stream's pictures a looped live run never showed:
   soak-pictures.py RECON.y4m OUT.y4m
RECON holds one lap of the stream's pictures (the writer's reconstruction),
OUT every picture the decoder presented. Each presented picture is found in
the lap by the bytes of its luma plane (the decoder may present the chroma
in another layout); walking the presentations in order, a step forward of
k pictures (k > 1, the lap wrapping round) leaves k - 1 pictures unshown.
Prints the pictures shown, repeated and never shown, and those presented
that are no picture of the stream (a damaged one), with each run of them
and the lap's picture that ended it: an inter picture decoded without its
reference (after joining the stream mid-group, or after a lost picture) is
no picture of the stream, and the next intra picture ends the run (its lap
index a multiple of the writer's --gop)."""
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
    # pattern): each presentation is taken as the nearest occurrence ahead
    # within half a lap, else as the same picture again when it is that one
    # (a still pair A A shown as A A A is a repeat, not a step back to the
    # first A and a lap forward), else as the nearest occurrence ahead.
    lap = {}
    n = 0
    for i, h in enumerate(frames(sys.argv[1])):
        lap.setdefault(h, []).append(i)
        n += 1
    shown = repeated = unshown = foreign = 0
    previous = None
    runs = []  # (pictures not of the stream, the lap index that ended them)
    run = 0
    for h in frames(sys.argv[2]):
        places = lap.get(h)
        if places is None:
            foreign += 1
            run += 1
            continue
        if previous is None:
            i = places[0]
        else:
            i = min(places, key=lambda p: (p - previous - 1) % n)
            if (i - previous) % n > n // 2 and previous in places:
                i = previous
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
        if run:
            runs.append((run, i))
            run = 0
    if run:
        runs.append((run, None))
    print(f"pictures: {shown} shown, {repeated} repeated, {unshown} never shown, {foreign} not of the stream "
          f"(a lap of {n})")
    if runs:
        shown_runs = ", ".join(f"{k} before {'the end' if i is None else i}" for k, i in runs[:12])
        more = f" and {len(runs) - 12} more" if len(runs) > 12 else ""
        print(f"not of the stream, in runs: {shown_runs}{more}")


if __name__ == "__main__":
    main()
