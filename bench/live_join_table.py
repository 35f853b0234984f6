#!/usr/bin/env python3
"""Live join table: time from the start of quellvane to its first presented
picture of a live stream, and the restarts on the way, when the decoder joins
a stream already running (the writer's sender plays it in a loop over
loopback UDP), first from empty settings, then again with the settings that
first run left (a settled stream), for 720x576 in 4 slices and 1920x1080 in 8.

    python3 bench/live_join_table.py BUILD_DIR [--port P] [--frames N] [--join-after SECONDS] [--runs N]

BUILD_DIR holds decoder/quellvane and tools/quellvane-writer (a Release
build). It sends over loopback UDP on one port (5739 unless --port): run it
where nothing else uses that port, and not beside other real-time runs. The
first picture counted is one of the stream's reconstructed pictures, as in
bench/startup_table.py. Prints a Markdown table, then one timeline line per
join, read from the decoder's log (seconds after the launch): the stream's
first metadata (the stream delivers nothing before it), the last decoder
start, the end of the last rebuffer, and the first picture; "after start"
is the first picture less the last start. The writer sends its metadata just
before each intra picture, so where the join falls in the stream's second
moves the first two.
"""
import argparse
import datetime
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import startup_table as st  # noqa: E402

FORMATS = [(720, 576, 4), (1920, 1080, 8)]
SETTINGS_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "player-settings.py")
STAMP = re.compile(r"^\[(\d{4})\.(\d\d)\.(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})\] (.*)$")


def log_events(path, launch):
    """Seconds after launch (a datetime) of the first metadata, the last
    start and the last rebuffer's end in the decoder's log."""
    metadata = start = rebuffered = None
    try:
        lines = open(path, errors="replace").read().splitlines()
    except FileNotFoundError:
        return metadata, start, rebuffered
    for line in lines:
        m = STAMP.match(line)
        if not m:
            continue
        y, mo, d, h, mi, s, ms = (int(v) for v in m.groups()[:7])
        t = (datetime.datetime(y, mo, d, h, mi, s, ms * 1000) - launch).total_seconds()
        text = m.group(8)
        if text.startswith("Creating new stream") and metadata is None:
            metadata = t
        elif text.startswith(">>>>>>>>>>>>>>>>>STARTING UP"):
            start = t
        elif text.startswith("REBUFFER DONE"):
            rebuffered = t
    return metadata, start, rebuffered


def first_picture(folder, port, lumas, timeout=30.0):
    """Starts the decoder on the port; seconds to its first stream picture
    (None: none within the time-out), the restarts on the way and the log's
    timeline."""
    out = os.path.join(folder, "out.y4m")
    log_file = os.path.join(folder, "qvp_log.txt")
    for path in (out, log_file):
        if os.path.exists(path):
            os.remove(path)
    log_path = os.path.join(folder, "run.log")
    with open(log_path, "w") as log:
        launch = datetime.datetime.now()
        start = time.monotonic()
        proc = subprocess.Popen([os.path.join(folder, "quellvane"), "/p", str(port)], cwd=folder,
                                env=st.env_for(folder, QUELLVANE_VIDEO_DEVICE="y4m:out.y4m"), stdout=log,
                                stderr=subprocess.STDOUT)
        seconds = st.wait_first_picture(proc, out, lumas, start, timeout)
    text = open(log_path, errors="replace").read()
    return seconds, text.count("Restarting the decoder"), log_events(log_file, launch)


def cell(seconds, restarts):
    return ("no picture" if seconds is None else f"{seconds:.2f}") + f" ({restarts})"


def timeline(label, seconds, events):
    metadata, start, rebuffered = events

    def f(v):
        return "-" if v is None else f"{v:.2f}"

    after = "-" if seconds is None or start is None else f"{seconds - start:.2f}"
    return (f"{label}: metadata {f(metadata)}, last start {f(start)}, rebuffer done {f(rebuffered)}, "
            f"picture {f(seconds)}, after start {after}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--port", type=int, default=5739)
    ap.add_argument("--frames", type=int, default=100)
    ap.add_argument("--join-after", type=float, default=2.3, help="seconds the stream runs before the decoder starts")
    ap.add_argument("--runs", type=int, default=1, help="joins of each kind (each a row)")
    a = ap.parse_args()
    quellvane = os.path.join(a.build, "decoder", "quellvane")
    writer = os.path.join(a.build, "tools", "quellvane-writer")
    work = tempfile.mkdtemp(prefix="qv-livejoin-")
    rows, lines = [], []
    try:
        for w, h, s in FORMATS:
            stream = os.path.join(work, f"s{w}x{h}-{s}.rvxq")
            st.write_stream(writer, stream, w, h, s, a.frames)
            lumas = st.recon_lumas(stream + ".y4m")
            sender = subprocess.Popen([writer, "send", stream, "--to", f"127.0.0.1:{a.port}", "--loop", "0",
                                       "--seconds", "600"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                time.sleep(a.join_after)
                for run in range(a.runs):
                    folder = tempfile.mkdtemp(prefix="run-", dir=work)
                    shutil.copy(quellvane, os.path.join(folder, "quellvane"))
                    # The log's timeline needs the verbose log level.
                    subprocess.run([sys.executable, SETTINGS_SCRIPT, os.path.join(folder, "qvn_mplayer.xml"), "LOG=2"],
                                   check=True, stdout=subprocess.DEVNULL)
                    cells = []
                    for kind in ("empty", "settled"):
                        t, r, events = first_picture(folder, a.port, lumas)
                        cells.append(cell(t, r))
                        lines.append(timeline(f"{w}x{h}/{s} {kind}", t, events))
                        time.sleep(0.7)
                    rows.append(f"| {w}x{h} | {s} | {cells[0]} | {cells[1]} |")
            finally:
                sender.send_signal(signal.SIGTERM)
                sender.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("| format | slices | from empty: s (restarts) | settled: s (restarts) |")
    print("|---|---|---|---|")
    for r in rows:
        print(r)
    print()
    for line in lines:
        print("- " + line)


if __name__ == "__main__":
    sys.exit(main())
