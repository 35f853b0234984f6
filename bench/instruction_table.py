#!/usr/bin/env python3
"""Instruction table: instructions a frame (callgrind) of quellvane playing
chain_table.py's 4:2:2 stream (1920x1080 of ffmpeg's mandelbrot source,
59.94 frames/s, 4 slices, no sound) with QUELLVANE_PACING=off, beside an
anchor build, by function. Instruction counts do not depend on what else
the machine runs, so two builds compare on a busy machine where wall-clock
medians stray.

    python3 bench/instruction_table.py BUILD_DIR [--anchor ANCHOR_BUILD_DIR]
                                       [--frames N] [--cpu 4] [--top 20]

BUILD_DIR holds decoder/quellvane and tools/quellvane-writer,
ANCHOR_BUILD_DIR decoder/quellvane (Release builds). Each build plays the
stream of N (120 by default) and of 20 frames under valgrind's callgrind
(memory video device, null audio device), in a folder of its own settled by
one plain run of the short file first; per frame = (count of N frames -
count of 20) / (N - 20), so start-up and shutdown cancel. The counts move by
a few tenths of a percent from run to run (the threads' waits differ).
Prints the total and the functions with the most instructions a frame
(their own instructions, callees not included) as a Markdown table. Needs
ffmpeg and valgrind.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chain_table import SHORT, clean_up, run, stream_bitrate  # noqa: E402


def make_stream(work, writer, cpus, frames):
    ff = ["ffmpeg", "-nostdin", "-y", "-loglevel", "error"]
    run(ff + ["-f", "lavfi", "-i", "mandelbrot=size=1920x1080:rate=60000/1001", "-frames:v", str(frames), "-pix_fmt",
              "yuv422p", "src422.y4m"], work, cpus)
    for n in (SHORT, frames):
        run([writer, "stream", "--out", f"m422-{n}.rvxq", "--in", "src422.y4m", "--frames", str(n), "--slices", "4",
             "--rate", "59.94", "--audio", "none"], work, cpus)
    os.remove(os.path.join(work, "src422.y4m"))
    return stream_bitrate(os.path.join(work, f"m422-{frames}.rvxq"), "59.94", frames)


def counts(path):
    """Own instructions by function, and the program's total, from a
    callgrind output file."""
    out = subprocess.run(["callgrind_annotate", "--threshold=100", "--inclusive=no", "--auto=no", path], check=True,
                         capture_output=True, text=True).stdout
    total = 0
    by_function = {}
    for line in out.splitlines():
        m = re.match(r"\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(.*)$", line)
        if not m:
            continue
        n = int(m.group(1).replace(",", ""))
        name = m.group(2)
        if name.startswith("PROGRAM TOTALS"):
            total = n
            continue
        # "file:function [object]": the function alone, so that two builds' names meet.
        name = re.sub(r"\s+\[[^\]]*\]$", "", name)
        name = re.sub(r"^[^:\s]*:", "", name, count=1)
        by_function[name] = by_function.get(name, 0) + n
    return total, by_function


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build")
    ap.add_argument("--anchor", help="a second build directory, measured in the same run")
    ap.add_argument("--frames", type=int, default=120, help="frames of the long stream (more than 20)")
    ap.add_argument("--cpu", default="4", help="the processor the runs are bound to")
    ap.add_argument("--top", type=int, default=20, help="functions listed")
    a = ap.parse_args()
    if a.frames <= SHORT:
        sys.exit(f"--frames must be more than {SHORT}")
    for tool in ("ffmpeg", "valgrind", "callgrind_annotate"):
        if not shutil.which(tool):
            sys.exit(f"{tool} not installed")
    builds = [("new", os.path.abspath(a.build))] + ([("anchor", os.path.abspath(a.anchor))] if a.anchor else [])
    work = tempfile.mkdtemp(prefix="qvinstrtable")
    instance = f"instrtable{os.getpid()}"
    try:
        bitrate = make_stream(work, os.path.join(builds[0][1], "tools", "quellvane-writer"), a.cpu, a.frames)
        env = dict(os.environ, QUELLVANE_PACING="off", QUELLVANE_VIDEO_DEVICE="none", QUELLVANE_AUDIO_DEVICE="none")
        per_frame = {}  # tag -> (total, {function: count}) a frame
        for tag, build in builds:
            folder = os.path.join(work, tag)
            os.mkdir(folder)
            shutil.copy(os.path.join(build, "decoder", "quellvane"), folder)
            for n in (SHORT, a.frames):
                os.symlink(os.path.join(work, f"m422-{n}.rvxq"), os.path.join(folder, f"m422-{n}.rvxq"))
            e = dict(env, QUELLVANE_INSTANCE=f"{instance}{tag}")
            run(["./quellvane", "/file", f"m422-{SHORT}.rvxq"], folder, a.cpu, e)
            measured = {}
            for n in (SHORT, a.frames):
                run(["valgrind", "--tool=callgrind", f"--callgrind-out-file=cg-{n}.out", "./quellvane", "/file",
                     f"m422-{n}.rvxq"], folder, a.cpu, e)
                measured[n] = counts(os.path.join(folder, f"cg-{n}.out"))
            frames = a.frames - SHORT
            total = (measured[a.frames][0] - measured[SHORT][0]) / frames
            names = set(measured[a.frames][1]) | set(measured[SHORT][1])
            functions = {k: (measured[a.frames][1].get(k, 0) - measured[SHORT][1].get(k, 0)) / frames for k in names}
            per_frame[tag] = (total, functions)

        print(f"4:2:2 1920x1080, 59.94 frames/s, 4 slices, {bitrate / 1e6:.2f} Mbit/s; instructions a frame "
              f"(millions), from {a.frames} and {SHORT} frames\n")
        tags = [t for t, _ in builds]
        header = " | ".join(tags) + (" | new / anchor" if a.anchor else "")
        print(f"| function | {header} |")
        print("|---" * (len(tags) + (2 if a.anchor else 1)) + "|")

        def row(label, values):
            cells = " | ".join(f"{v / 1e6:.2f}" for v in values)
            ratio = f" | {values[0] / values[1]:.3f}" if a.anchor and values[1] else (" | -" if a.anchor else "")
            print(f"| {label} | {cells}{ratio} |")

        row("all", [per_frame[t][0] for t in tags])
        new_functions = per_frame["new"][1]
        for name in sorted(new_functions, key=lambda k: -new_functions[k])[:a.top]:
            short = name if len(name) <= 70 else name[:67] + "..."
            row(f"`{short}`", [per_frame[t][1].get(name, 0) for t in tags])
    finally:
        clean_up(work, instance)


if __name__ == "__main__":
    main()
