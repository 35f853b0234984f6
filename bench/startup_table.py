#!/usr/bin/env python3
"""Start-up table: time from the start of quellvane to its first presented
picture of the stream, and the restarts on the way, for 720x576, 1280x720 and
1920x1080 in 1, 2, 4 and 8 slices, from empty settings and from stale ones
(settings left by playing a stream of another format first).

    python3 bench/startup_table.py BUILD_DIR [--frames N] [--runs N]

BUILD_DIR holds decoder/quellvane and tools/quellvane-writer (a Release
build measures the program, not the sanitizers). Each run plays in a folder
of its own, paced as a viewer sees it, on the recording device; the first
picture whose luma is one of the stream's reconstructed pictures counts (not
a black start picture, nor a standby picture). Prints a Markdown table
(median of the runs, restarts of the first run).
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SIZES = [(720, 576), (1280, 720), (1920, 1080)]
SLICES = [1, 2, 4, 8]


def write_stream(writer, path, w, h, slices, frames):
    subprocess.run([writer, "stream", "--out", path, "--pattern", "moving", "--frames", str(frames),
                    "--size", f"{w}x{h}", "--slices", str(slices), "--rate", "25", "--gop", "25",
                    "--audio", "gsm", "--recon", path + ".y4m"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


TOP_ROWS = 64


def y4m_geometry(header):
    """Width and bytes per picture of a YUV4MPEG2 stream header line."""
    w = h = 0
    chroma = "420jpeg"
    for t in header.split()[1:]:
        if t[:1] == b"W":
            w = int(t[1:])
        elif t[:1] == b"H":
            h = int(t[1:])
        elif t[:1] == b"C":
            chroma = t[1:].decode()
    return w, h, (w * h * 2 if chroma.startswith("422") else w * h * 3 // 2)


def recon_lumas(path):
    """The top rows of the luma planes of the stream's reconstructed pictures
    (the output may add the coding alignment below: 1080 lines at 1088)."""
    data = open(path, "rb").read()
    end = data.index(b"\n")
    w, _, size = y4m_geometry(data[:end])
    lumas, pos = set(), end + 1
    while pos < len(data):
        pos = data.index(b"\n", pos) + 1
        lumas.add(data[pos:pos + w * TOP_ROWS])
        pos += size
    return lumas


def env_for(folder, **extra):
    env = dict(os.environ)
    env.update(QUELLVANE_INSTANCE="startup" + os.path.basename(folder).replace("-", ""),
               QUELLVANE_AUDIO_DEVICE="none")
    env.update(extra)
    return env


class FirstPicture:
    """Reads a YUV4MPEG2 file while it is written, picture by picture, until
    the first one of the stream's own."""

    def __init__(self, path, lumas):
        self.path, self.f, self.size, self.top, self.pos = path, None, 0, 0, 0
        self.lumas = lumas

    def found(self):
        # Each start of the decoder writes the recording anew.
        try:
            st = os.stat(self.path)
        except FileNotFoundError:
            return False
        if self.f is not None and (os.fstat(self.f.fileno()).st_ino != st.st_ino or st.st_size < self.pos):
            self.f.close()
            self.f, self.size = None, 0
        if self.f is None:
            try:
                self.f = open(self.path, "rb")
            except FileNotFoundError:
                return False
        if self.size == 0:
            self.f.seek(0)
            line = self.f.readline()
            if not line.endswith(b"\n"):
                return False
            w, _, self.size = y4m_geometry(line)
            self.top = w * TOP_ROWS
            self.pos = len(line)
        while True:
            self.f.seek(self.pos)
            line = self.f.readline()
            if not line.endswith(b"\n"):
                return False
            frame = self.f.read(self.size)
            if len(frame) < self.size:
                return False
            self.pos += len(line) + self.size
            if frame[:self.top] in self.lumas:
                return True


def wait_first_picture(proc, out, lumas, start, timeout):
    """Seconds from start to the decoder's first stream picture in out (None:
    none within the time-out); the decoder is then stopped."""
    seconds = None
    first = FirstPicture(out, lumas)
    while time.monotonic() - start < timeout and proc.poll() is None:
        if first.found():
            seconds = time.monotonic() - start
            break
        time.sleep(0.02)
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return seconds


def measure(quellvane, folder, stream, lumas, timeout=90.0):
    out = os.path.join(folder, "out.y4m")
    if os.path.exists(out):
        os.remove(out)
    log = open(os.path.join(folder, "run.log"), "w")
    start = time.monotonic()
    proc = subprocess.Popen([os.path.join(folder, "quellvane"), "/file", stream, "/if0"], cwd=folder,
                            env=env_for(folder, QUELLVANE_VIDEO_DEVICE="y4m:out.y4m"), stdout=log,
                            stderr=subprocess.STDOUT)
    seconds = wait_first_picture(proc, out, lumas, start, timeout)
    log.close()
    text = open(os.path.join(folder, "run.log"), errors="replace").read()
    return seconds, text.count("Restarting the decoder")


def seed_stale(quellvane, folder, stale_stream):
    """Plays another format's stream to its end (unpaced), leaving its
    settings behind."""
    subprocess.run([os.path.join(folder, "quellvane"), "/file", stale_stream], cwd=folder,
                   env=env_for(folder, QUELLVANE_VIDEO_DEVICE="none", QUELLVANE_PACING="off"),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--frames", type=int, default=100)
    ap.add_argument("--runs", type=int, default=1)
    a = ap.parse_args()
    quellvane = os.path.join(a.build, "decoder", "quellvane")
    writer = os.path.join(a.build, "tools", "quellvane-writer")
    work = tempfile.mkdtemp(prefix="qv-startup-")
    streams = {}
    for w, h in SIZES:
        for s in SLICES:
            path = os.path.join(work, f"s{w}x{h}-{s}.rvxq")
            write_stream(writer, path, w, h, s, a.frames)
            streams[(w, h, s)] = path
    print("| format | slices | from empty: s (restarts) | from stale: s (restarts) |")
    print("|---|---|---|---|")
    for w, h in SIZES:
        for s in SLICES:
            # Stale: the settings of a 1080-line 8-slice stream, or of a
            # 576-line single-picture one for the 1080-line streams.
            stale = streams[(720, 576, 1)] if h == 1080 else streams[(1920, 1080, 8)]
            cells = []
            lumas = recon_lumas(streams[(w, h, s)] + ".y4m")
            for seeded in (False, True):
                times, restarts = [], None
                for _ in range(a.runs):
                    folder = tempfile.mkdtemp(prefix="run-", dir=work)
                    shutil.copy(quellvane, os.path.join(folder, "quellvane"))
                    if seeded:
                        seed_stale(quellvane, folder, stale)
                    t, r = measure(quellvane, folder, streams[(w, h, s)], lumas)
                    times.append(t if t is not None else float("inf"))
                    if restarts is None:
                        restarts = r
                    shutil.rmtree(folder, ignore_errors=True)
                m = statistics.median(times)
                cells.append(("no picture" if m == float("inf") else f"{m:.2f}") + f" ({restarts})")
            print(f"| {w}x{h} | {s} | {cells[0]} | {cells[1]} |", flush=True)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
