#!/usr/bin/env python3
"""Whole-chain table: wall and CPU time per frame of quellvane playing
writer-made 1920x1080 streams of ffmpeg's mandelbrot source with
QUELLVANE_PACING=off (memory video device, null audio device), beside an
anchor build and ffmpeg's single-threaded H.264 decoder, in one run.

    python3 bench/chain_table.py BUILD_DIR [--anchor ANCHOR_BUILD_DIR]
                                 [--reps N] [--frames N] [--cpu 6] [--cpus 6,7]
                                 [--statistic median|min|both]

BUILD_DIR holds decoder/quellvane and tools/quellvane-writer,
ANCHOR_BUILD_DIR decoder/quellvane (Release builds). Streams, each written in
N (--frames, 120 by default) and 20 frames (what both share, start-up and
shutdown, cancels in the difference: per frame = (tN - t20) / (N - 20)),
without sound:
  m420    4:2:0, 25 frames/s, 4 slices, on one processor (--cpu);
  m422    4:2:2, 59.94 frames/s, 4 slices, on one processor;
  stereo  8 slices (two pictures side by side), 59.94 frames/s, on two
          processors (--cpus);
  H.264 of the 4:2:0 and the 4:2:2 source, decoded by ffmpeg -threads 1 on
  one processor: libx264 in two passes, its rate corrected until each file's
  bitrate is within 2 % of our stream's of the same length (the table
  prints both).
Runs are interleaved (every program once per repetition); medians (or
minima) of the repetitions. "x real time" is the stream's rate over the frames per second
from the wall time. Prints a Markdown table. Needs ffmpeg.
"""
import argparse
import glob
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SHORT = 20
TOLERANCE = 0.02  # the H.264 files' bitrate against ours
STREAMS = [  # name, source, slices, rate, processors
    ("m420", "src420.y4m", 4, "25", "one"),
    ("m422", "src422.y4m", 4, "59.94", "one"),
    ("stereo", "src420.y4m", 8, "59.94", "two"),
]
RATES = {"25": 25.0, "59.94": 60000 / 1001}


def run(argv, cwd, cpus, env=None):
    """Runs argv on the processors `cpus`; (wall seconds, CPU seconds)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(["taskset", "-c", cpus] + argv, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def stream_bitrate(path, rate, frames):
    return os.path.getsize(path) * 8 * RATES[rate] / frames


def make_sources(work, cpus, frames):
    ff = ["ffmpeg", "-nostdin", "-y", "-loglevel", "error"]
    run(ff + ["-f", "lavfi", "-i", "mandelbrot=size=1920x1080:rate=25", "-frames:v", str(frames), "-pix_fmt",
              "yuv420p", "src420.y4m"], work, cpus)
    run(ff + ["-f", "lavfi", "-i", "mandelbrot=size=1920x1080:rate=60000/1001", "-frames:v", str(frames), "-pix_fmt",
              "yuv422p", "src422.y4m"], work, cpus)


def make_streams(work, writer, cpus, lengths):
    """Our streams of every length; the bitrate of each (name, frames)."""
    bitrate = {}
    for name, source, slices, rate, _ in STREAMS:
        for n in lengths:
            out = f"{name}-{n}.rvxq"
            run([writer, "stream", "--out", out, "--in", source, "--frames", str(n), "--slices", str(slices), "--rate",
                 rate, "--audio", "none"], work, cpus)
            bitrate[(name, n)] = stream_bitrate(os.path.join(work, out), rate, n)
    return bitrate


def encode_h264(work, cpus, source, chroma, frames, rate, target, out):
    """libx264 in two passes at the target bitrate, the rate then corrected
    until the file's bitrate is within TOLERANCE of the target (x264's rate
    control alone overshoots on these sources); the file's bitrate."""
    ff = ["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", source, "-frames:v", str(frames), "-c:v", "libx264",
          "-pix_fmt", f"yuv{chroma}p", "-passlogfile", os.path.join(work, f"x264-{chroma}-{frames}")]
    path = os.path.join(work, out)
    run(ff + ["-b:v", str(int(target)), "-pass", "1", "-f", "null", "-"], work, cpus)
    asked = target
    for _ in range(6):
        run(ff + ["-b:v", str(int(asked)), "-pass", "2", "-f", "h264", out], work, cpus)
        got = stream_bitrate(path, rate, frames)
        if abs(got / target - 1) <= TOLERANCE:
            return got
        asked *= target / got
    sys.exit(f"libx264 did not reach {target / 1e6:.2f} Mbit/s within {TOLERANCE:.0%} for {out} "
             f"({got / 1e6:.2f} Mbit/s)")


def clean_up(work, instance):
    """Removes the work folder and the named semaphores of the runs whose
    QUELLVANE_INSTANCE began with `instance` (they outlive the runs)."""
    shutil.rmtree(work, ignore_errors=True)
    for path in glob.glob(f"/dev/shm/sem.quellvane.{os.getuid()}.{instance}*"):
        os.remove(path)


def make_files(work, writer, cpus, frames):
    make_sources(work, cpus, frames)
    bitrate = make_streams(work, writer, cpus, (SHORT, frames))
    # H.264 of each source at our stream's bitrate, for each length: the
    # per-frame difference of the two lengths then covers as many bits on
    # both sides.
    for chroma, source, stream, rate in (("420", "src420.y4m", "m420", "25"), ("422", "src422.y4m", "m422", "59.94")):
        for n in (SHORT, frames):
            bitrate[(f"H.264 4:{chroma[1]}:{chroma[2]}", n)] = encode_h264(
                work, cpus, source, chroma, n, rate, bitrate[(stream, n)], f"h264_{chroma}-{n}.264")
    for f in glob.glob(os.path.join(work, "x264-*")) + glob.glob(os.path.join(work, "src*.y4m")):
        os.remove(f)
    return bitrate


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build")
    ap.add_argument("--anchor", help="a second build directory, measured in the same run")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--frames", type=int, default=120, help="frames of the long streams (more than 20)")
    ap.add_argument("--cpu", default="6", help="the processor of the one-processor runs")
    ap.add_argument("--cpus", default="6,7", help="the processors of the two-processor runs")
    ap.add_argument("--statistic", choices=["median", "min", "both"], default="median",
                    help="of the repetitions (the minimum resists other load on the machine); both: a table of "
                    "each from the same runs")
    a = ap.parse_args()
    if a.frames <= SHORT:
        sys.exit(f"--frames must be more than {SHORT}")
    if not shutil.which("ffmpeg"):
        sys.exit("ffmpeg not installed (apt-get install ffmpeg)")
    long = a.frames
    builds = [("new", os.path.abspath(a.build))] + ([("anchor", os.path.abspath(a.anchor))] if a.anchor else [])
    work = tempfile.mkdtemp(prefix="qvchaintable")
    try:
        writer = os.path.join(builds[0][1], "tools", "quellvane-writer")
        bitrate = make_files(work, writer, a.cpus, long)
        # Each build plays each stream in a folder of its own: the program
        # keeps the format it last played beside itself and restarts its
        # decoder when a stream differs, which one run of the short file
        # settles before the timed runs.
        env = dict(os.environ, QUELLVANE_PACING="off", QUELLVANE_VIDEO_DEVICE="none", QUELLVANE_AUDIO_DEVICE="none")
        for tag, build in builds:
            for name, _, _, _, procs in STREAMS:
                folder = os.path.join(work, f"{tag}-{name}")
                os.mkdir(folder)
                shutil.copy(os.path.join(build, "decoder", "quellvane"), folder)
                for n in (SHORT, long):
                    os.symlink(os.path.join(work, f"{name}-{n}.rvxq"), os.path.join(folder, f"{name}-{n}.rvxq"))
                run(["./quellvane", "/file", f"{name}-{SHORT}.rvxq"], folder, a.cpu if procs == "one" else a.cpus,
                    dict(env, QUELLVANE_INSTANCE=f"chaintable{os.getpid()}{tag}{name}"))
        times = {}  # (row, frames) -> [(wall, cpu)]
        for rep in range(a.reps):
            for tag, _ in builds:
                for name, _, _, _, procs in STREAMS:
                    folder = os.path.join(work, f"{tag}-{name}")
                    e = dict(env, QUELLVANE_INSTANCE=f"chaintable{os.getpid()}{tag}{name}")
                    cpus = a.cpu if procs == "one" else a.cpus
                    for n in (SHORT, long):
                        times.setdefault((tag, name, n), []).append(
                            run(["./quellvane", "/file", f"{name}-{n}.rvxq"], folder, cpus, e))
            for chroma in ("420", "422"):
                for n in (SHORT, long):
                    times.setdefault(("H.264", chroma, n), []).append(
                        run(["ffmpeg", "-nostdin", "-threads", "1", "-i", f"h264_{chroma}-{n}.264", "-f", "null", "-"],
                            work, a.cpu))

        def table(statistic):
            pick = min if statistic == "min" else statistics.median

            def per_frame(key, k):
                long_runs = [t[k] for t in times[key + (long,)]]
                short_runs = [t[k] for t in times[key + (SHORT,)]]
                return (pick(long_runs) - pick(short_runs)) * 1000 / (long - SHORT)

            h264 = {c: (per_frame(("H.264", c), 0), per_frame(("H.264", c), 1)) for c in ("420", "422")}
            what = "minima" if statistic == "min" else "medians"
            print(f"{a.reps} repetitions of {SHORT} and {long} frames; ms per frame, {what}; one processor = {a.cpu}, "
                  f"two = {a.cpus}; Mbit/s of the {long}-frame files\n")
            print("| stream | Mbit/s | program | processors | wall ms | CPU ms | x real time (wall) | CPU / H.264 CPU |")
            print("|---|---|---|---|---|---|---|---|")
            for name, _, _, rate, procs in STREAMS:
                for tag, _ in builds:
                    wall, cpu = per_frame((tag, name), 0), per_frame((tag, name), 1)
                    chroma = "422" if name == "m422" else "420"
                    versus = f"{cpu / h264[chroma][1]:.2f}" if name != "stereo" else "-"
                    print(f"| {name} | {bitrate[(name, long)] / 1e6:.2f} | {tag} | {procs} | {wall:.2f} | {cpu:.2f} | "
                          f"{1000 / RATES[rate] / wall:.2f} | {versus} |")
            for chroma in ("420", "422"):
                label = f"H.264 4:{chroma[1]}:{chroma[2]}"
                print(f"| {label} | {bitrate[(label, long)] / 1e6:.2f} | ffmpeg -threads 1 | one | "
                      f"{h264[chroma][0]:.2f} | {h264[chroma][1]:.2f} | - | 1.00 |")

        for i, statistic in enumerate(["min", "median"] if a.statistic == "both" else [a.statistic]):
            if i:
                print()
            table(statistic)
    finally:
        clean_up(work, f"chaintable{os.getpid()}")


if __name__ == "__main__":
    main()
