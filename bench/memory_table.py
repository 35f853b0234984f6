#!/usr/bin/env python3
"""Memory table: peak resident memory (the kernel's high-water mark of the
process) of quellvane playing writer-made 1920x1080 streams of ffmpeg's
mandelbrot source in the three ways a stream reaches it, beside an anchor
build and, with --h264, ffmpeg's H.264 decoder, in one run.

    python3 bench/memory_table.py BUILD_DIR [--anchor ANCHOR_BUILD_DIR]
                                  [--reps N] [--frames N] [--cpus 0-3]
                                  [--h264]

BUILD_DIR holds decoder/quellvane and tools/quellvane-writer,
ANCHOR_BUILD_DIR decoder/quellvane (Release builds). The streams are
chain_table.py's (m420: 4:2:0, 25 frames/s, 4 slices; m422: 4:2:2, 59.94
frames/s, 4 slices; stereo: 8 slices, 59.94 frames/s), N frames each (120 by
default), without sound, each played:
  unpaced  a stream file with QUELLVANE_PACING=off, as fast as it decodes;
  paced    a stream file at its own rate, as a viewer sees it;
  live     UDP on loopback: quellvane /p PORT while quellvane-writer send
           plays the file out in real time; stopped with SIGTERM a second
           after the sender ends.
Video and audio devices: none (pictures decoded and discarded; the window
would add its surfaces). Each build plays in a folder of its own, settled on
each stream by one unpaced run first, so no run restarts its decoder. With
--h264, ffmpeg decodes H.264 of each source at our stream's bitrate (default
threads; paced with -re). Runs are interleaved; the table gives the median
of the repetitions' peaks (and their range) in MB (10^6 bytes). Needs
ffmpeg.
"""
import argparse
import glob
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chain_table  # noqa: E402  (the streams and the H.264 files)

MODES = ("unpaced", "paced", "live")


def peak_kb(argv, cwd, env, stop_after=None):
    """Runs argv to its end (or, with stop_after, a callable that returns
    when the process is to stop, then SIGTERM); its peak RSS in kB."""
    p = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if stop_after:
        try:
            stop_after()
        finally:
            p.send_signal(signal.SIGTERM)
    _, _, usage = os.wait4(p.pid, 0)
    p.returncode = 0  # reaped here
    return usage.ru_maxrss


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build")
    ap.add_argument("--anchor", help="a second build directory, measured in the same run")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--frames", type=int, default=120)
    ap.add_argument("--cpus", default="0-3", help="the processors every run is held to")
    ap.add_argument("--h264", action="store_true", help="ffmpeg's H.264 decoder beside us")
    a = ap.parse_args()
    if not shutil.which("ffmpeg"):
        sys.exit("ffmpeg not installed (apt-get install ffmpeg)")
    builds = [("new", os.path.abspath(a.build))] + ([("anchor", os.path.abspath(a.anchor))] if a.anchor else [])
    work = tempfile.mkdtemp(prefix="qvmemtable")
    instance = f"memtable{os.getpid()}"
    try:
        writer = os.path.join(builds[0][1], "tools", "quellvane-writer")
        chain_table.make_sources(work, a.cpus, a.frames)
        bitrate = chain_table.make_streams(work, writer, a.cpus, (a.frames,))
        h264 = {}
        if a.h264:
            for chroma, source, stream, rate in (("420", "src420.y4m", "m420", "25"),
                                                 ("422", "src422.y4m", "m422", "59.94")):
                out = f"h264_{chroma}.264"
                chain_table.encode_h264(work, a.cpus, source, chroma, a.frames, rate, bitrate[(stream, a.frames)], out)
                h264[stream] = (out, {"25": "25", "59.94": "60000/1001"}[rate])
        for f in glob.glob(os.path.join(work, "src*.y4m")) + glob.glob(os.path.join(work, "x264-*")):
            os.remove(f)

        base = dict(os.environ, QUELLVANE_VIDEO_DEVICE="none", QUELLVANE_AUDIO_DEVICE="none")
        base.pop("QUELLVANE_PACING", None)
        for tag, build in builds:
            for name, _, _, _, _ in chain_table.STREAMS:
                folder = os.path.join(work, f"{tag}-{name}")
                os.mkdir(folder)
                shutil.copy(os.path.join(build, "decoder", "quellvane"), folder)
                os.symlink(os.path.join(work, f"{name}-{a.frames}.rvxq"), os.path.join(folder, "s.rvxq"))
                peak_kb(["taskset", "-c", a.cpus, "./quellvane", "/file", "s.rvxq"], folder,
                        dict(base, QUELLVANE_PACING="off", QUELLVANE_INSTANCE=f"{instance}{tag}{name}"))

        def play(tag, name, mode):
            folder = os.path.join(work, f"{tag}-{name}")
            env = dict(base, QUELLVANE_INSTANCE=f"{instance}{tag}{name}")
            run = ["taskset", "-c", a.cpus, "./quellvane"]
            if mode == "unpaced":
                return peak_kb(run + ["/file", "s.rvxq"], folder, dict(env, QUELLVANE_PACING="off"))
            if mode == "paced":
                return peak_kb(run + ["/file", "s.rvxq"], folder, env)
            port = free_udp_port()

            def send():
                time.sleep(1.0)  # the decoder's start
                subprocess.run(["taskset", "-c", a.cpus, writer, "send", "s.rvxq", "--to", f"127.0.0.1:{port}"],
                               cwd=folder, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(1.0)

            return peak_kb(run + ["/p", str(port)], folder, env, send)

        def play_h264(name, mode):
            out, rate = h264[name]
            pace = ["-re"] if mode == "paced" else []
            return peak_kb(["taskset", "-c", a.cpus, "ffmpeg", "-nostdin", "-loglevel", "error"] + pace +
                           ["-i", out, "-f", "null", "-"], work, os.environ)

        peaks = {}  # (program, stream, mode) -> [kB]
        for rep in range(a.reps):
            for name, _, _, _, _ in chain_table.STREAMS:
                for mode in MODES:
                    for tag, _ in builds:
                        peaks.setdefault((tag, name, mode), []).append(play(tag, name, mode))
                    if name in h264 and mode != "live":
                        peaks.setdefault(("H.264", name, mode), []).append(play_h264(name, mode))

        def cell(key):
            if key not in peaks:
                return "-"
            mb = [kb * 1024 / 1e6 for kb in peaks[key]]
            return f"{statistics.median(mb):.0f} ({min(mb):.0f}-{max(mb):.0f})"

        print(f"Peak RSS in MB, median (range) of {a.reps} repetitions; {a.frames} frames a stream; "
              f"processors {a.cpus}; video and audio devices none\n")
        print("| stream | Mbit/s | program | " + " | ".join(MODES) + " |")
        print("|---|---|---|" + "---|" * len(MODES))
        for name, _, _, _, _ in chain_table.STREAMS:
            for tag, _ in builds:
                print(f"| {name} | {bitrate[(name, a.frames)] / 1e6:.2f} | {tag} | " +
                      " | ".join(cell((tag, name, m)) for m in MODES) + " |")
            if name in h264:
                print(f"| {name} | H.264 | ffmpeg | " + " | ".join(cell(("H.264", name, m)) for m in MODES) + " |")
    finally:
        chain_table.clean_up(work, instance)


if __name__ == "__main__":
    main()
