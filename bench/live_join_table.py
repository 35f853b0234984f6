#!/usr/bin/env python3
"""Live join table: time from the start of quellvane to its first presented
picture of a live stream, and the restarts on the way, when the decoder joins
a stream already running (the writer's sender plays it in a loop over
loopback UDP), first from empty settings, then again with the settings that
first run left (a settled stream), for 720x576 in 4 slices and 1920x1080 in 8.

    python3 bench/live_join_table.py BUILD_DIR [--port P] [--frames N] [--join-after SECONDS]

BUILD_DIR holds decoder/quellvane and tools/quellvane-writer (a Release
build). It sends over loopback UDP on one port (5739 unless --port): run it
where nothing else uses that port, and not beside other real-time runs. The
first picture counted is one of the stream's reconstructed pictures, as in
bench/startup_table.py. Prints a Markdown table.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import startup_table as st  # noqa: E402

FORMATS = [(720, 576, 4), (1920, 1080, 8)]


def first_picture(folder, port, lumas, timeout=30.0):
    """Starts the decoder on the port; seconds to its first stream picture
    (None: none within the time-out) and the restarts on the way."""
    out = os.path.join(folder, "out.y4m")
    if os.path.exists(out):
        os.remove(out)
    log_path = os.path.join(folder, "run.log")
    with open(log_path, "w") as log:
        start = time.monotonic()
        proc = subprocess.Popen([os.path.join(folder, "quellvane"), "/p", str(port)], cwd=folder,
                                env=st.env_for(folder, QUELLVANE_VIDEO_DEVICE="y4m:out.y4m"), stdout=log,
                                stderr=subprocess.STDOUT)
        seconds = st.wait_first_picture(proc, out, lumas, start, timeout)
    text = open(log_path, errors="replace").read()
    return seconds, text.count("Restarting the decoder")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--port", type=int, default=5739)
    ap.add_argument("--frames", type=int, default=100)
    ap.add_argument("--join-after", type=float, default=2.3, help="seconds the stream runs before the decoder starts")
    a = ap.parse_args()
    quellvane = os.path.join(a.build, "decoder", "quellvane")
    writer = os.path.join(a.build, "tools", "quellvane-writer")
    work = tempfile.mkdtemp(prefix="qv-livejoin-")
    print("| format | slices | from empty: s (restarts) | settled: s (restarts) |")
    print("|---|---|---|---|")
    try:
        for w, h, s in FORMATS:
            stream = os.path.join(work, f"s{w}x{h}-{s}.rvxq")
            st.write_stream(writer, stream, w, h, s, a.frames)
            lumas = st.recon_lumas(stream + ".y4m")
            sender = subprocess.Popen([writer, "send", stream, "--to", f"127.0.0.1:{a.port}", "--loop", "0",
                                       "--seconds", "120"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                time.sleep(a.join_after)
                folder = tempfile.mkdtemp(prefix="run-", dir=work)
                shutil.copy(quellvane, os.path.join(folder, "quellvane"))
                cells = []
                for _ in ("empty", "settled"):
                    t, r = first_picture(folder, a.port, lumas)
                    cells.append(("no picture" if t is None else f"{t:.2f}") + f" ({r})")
                    time.sleep(0.7)
            finally:
                sender.send_signal(signal.SIGTERM)
                sender.wait()
            print(f"| {w}x{h} | {s} | {cells[0]} | {cells[1]} |", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
