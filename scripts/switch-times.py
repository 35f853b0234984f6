#!/usr/bin/env python3
"""Measures how long a live switch takes to show the new run:
   switch-times.py [--build DIR] [--runs N] [--case restart|port|format]...

Each run starts quellvane in a folder of its own, sends one run of an HD
stream to it with quellvane-writer send, and then, at once, a second run:
  restart  the same stream from the same source port with a new start time
           (an encoder that started again);
  port     the same stream from another source port with a new start time;
  format   a 1920x1080 stream after a 1280x720 one, from the same port with a
           new start time.
Every presented picture is read from a named pipe per decoder start
(QUELLVANE_VIDEO_DEVICE=y4m:out-%n.y4m) and stamped as it comes; it is
found in the writer's reconstruction by its luma plane. For each run the
script prints:
  first   seconds from the second run's first datagram (the start of its
          sender) to the presentation of its first picture;
  intra   seconds from the arrival of that picture (its frame number over the
          frame rate after the first datagram) to its presentation;
  frame   its frame number in the run (a multiple of the group length: the
          run's first intra picture that was shown);
  black   pictures that were no picture of the stream (black or damaged)
          presented between the switch and that picture by the start that
          showed it;
  tail    the first run's last picture shown (its frame number; the run
          has FIRST_FRAMES), by the starts before the one that showed the
          second run.
and at the end the median and worst of each case.

The streams are written once into DIR/switch-streams. Options:
  --build DIR   the build folder holding quellvane and quellvane-writer
                (default build/rel)
  --runs N      runs per case (default 5)
  --case NAME   the cases to run (default all three)
  --keep        keeps each run's folder (its run.log, send.log) in /tmp
"""
import argparse
import fcntl
import glob
import hashlib
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)
RATE = 25
GOP = 25
FIRST_FRAMES = 200   # 8 s: the decoder settles on the first run
SECOND_FRAMES = 150  # 6 s
STARTS = 16          # decoder starts a run may make (one pipe each)


def stream_args(size, frames):
    return ("--pattern moving --size %s --slices 4 --rate %d --gop %d --audio gsm --audio-rate 48000 "
            "--frames %d" % (size, RATE, GOP, frames))


def find_program(build, name):
    hits = [p for p in glob.glob(os.path.join(build, "**", name), recursive=True)
            if os.path.isfile(p) and os.access(p, os.X_OK)]
    if not hits:
        sys.exit("no %s under %s: build it first" % (name, build))
    return min(hits, key=len)


def y4m_frames(f):
    """(width, height, luma) of each frame of an open YUV4MPEG2 stream."""
    header = f.readline().split()
    if not header or header[0] != b"YUV4MPEG2":
        return
    w = int(next(t[1:] for t in header if t.startswith(b"W")))
    h = int(next(t[1:] for t in header if t.startswith(b"H")))
    c = next((t[1:] for t in header if t.startswith(b"C")), b"420")
    chroma = (w // 2) * (h if c.startswith(b"422") else h // 2) if not c.startswith(b"444") else w * h
    size = w * h + 2 * chroma
    while True:
        line = f.readline()
        if not line.startswith(b"FRAME"):
            return
        data = f.read(size)
        if len(data) < size:
            return
        yield w, h, data[:w * h]


def luma_hash(w, h, luma):
    return hashlib.blake2b(luma[:w * h], digest_size=12).digest()


def recon_index(path):
    """{(w, h, luma hash): frame number}; a 1088-line picture is also known
    by its first 1080 lines, as the decoder shows it."""
    index = {}
    with open(path, "rb") as f:
        for n, (w, h, luma) in enumerate(y4m_frames(f)):
            index.setdefault((w, h, luma_hash(w, h, luma)), n)
            if h == 1088:
                index.setdefault((w, 1080, luma_hash(w, 1080, luma)), n)
    return index


def write_stream(writer, cache, name, args):
    base = os.path.join(cache, name)
    if not os.path.exists(base + ".rvxq"):
        os.makedirs(cache, exist_ok=True)
        rc = subprocess.call([writer, "stream", "--out", base + "-tmp.rvxq", "--recon", base + "-recon.y4m"]
                             + args.split(), stdout=subprocess.DEVNULL)
        if rc != 0:
            sys.exit("quellvane-writer stream failed for " + name)
        os.rename(base + "-tmp.rvxq", base + ".rvxq")
    return base


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Recorder:
    """Reads the pipe of every decoder start and stamps each picture."""

    def __init__(self, folder):
        self.pictures = []  # (time, start, w, h, luma hash)
        self.lock = threading.Lock()
        self.paths = []
        for n in range(1, STARTS + 1):
            path = os.path.join(folder, "out-%d.y4m" % n)
            os.mkfifo(path)
            self.paths.append(path)
            threading.Thread(target=self.read, args=(n, path), daemon=True).start()

    def read(self, start, path):
        with open(path, "rb") as f:
            # A pipe that holds a few HD pictures: the decoder's output never
            # waits for this reader.
            for size in (16 << 20, 4 << 20, 1 << 20):
                try:
                    fcntl.fcntl(f.fileno(), F_SETPIPE_SZ, size)
                    break
                except OSError:
                    pass
            for w, h, luma in y4m_frames(f):
                stamp = time.monotonic()
                digest = luma_hash(w, h, luma)
                with self.lock:
                    self.pictures.append((stamp, start, w, h, digest))


def one_run(case, programs, streams, keep):
    decoder, writer = programs
    folder = tempfile.mkdtemp(prefix="qv-switch-")
    try:
        shutil.copy(decoder, os.path.join(folder, "quellvane"))
        recorder = Recorder(folder)
        port, a, b = free_port(), free_port(), free_port()
        env = dict(os.environ, QUELLVANE_INSTANCE="switch" + os.path.basename(folder)[-6:],
                   QUELLVANE_VIDEO_DEVICE="y4m:out-%n.y4m", QUELLVANE_AUDIO_DEVICE="none")
        log = open(os.path.join(folder, "run.log"), "wb")
        dec = subprocess.Popen(["./quellvane", "/log", "/p", str(port)], cwd=folder, env=env, stdout=log,
                               stderr=subprocess.STDOUT, start_new_session=True)
        for _ in range(300):
            with open(os.path.join(folder, "run.log"), "rb") as f:
                if b"IP Socket is ready" in f.read():
                    break
            time.sleep(0.05)
        first, second = (streams["hd720"], streams["hd1080"]) if case == "format" else \
            (streams["hd720"], streams["hd720b"])
        send = open(os.path.join(folder, "send.log"), "wb")
        to = "127.0.0.1:%d" % port

        def sender(stream, source):
            return [writer, "send", stream + ".rvxq", "--to", to, "--source-port", str(source)]

        subprocess.call(sender(first, a), stdout=send, stderr=subprocess.STDOUT)
        t0 = time.monotonic()
        subprocess.call(sender(second, b if case == "port" else a), stdout=send, stderr=subprocess.STDOUT)
        time.sleep(3)
        os.killpg(dec.pid, signal.SIGTERM)
        try:
            dec.wait(20)
        except subprocess.TimeoutExpired:
            os.killpg(dec.pid, signal.SIGKILL)
            dec.wait()
        time.sleep(0.3)
        # Pipes never opened keep their readers waiting: open them once.
        for path in recorder.paths:
            try:
                os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
        with recorder.lock:
            pictures = sorted(recorder.pictures)
        index = streams[("index", second)]
        if keep:
            with open(os.path.join(folder, "pictures.txt"), "w") as f:
                for stamp, start, w, h, digest in pictures:
                    n = index.get((w, h, digest), streams[("index", first)].get((w, h, digest), -1))
                    f.write("%.3f %d %dx%d %d\n" % (stamp - t0, start, w, h, n))
        shown = None
        black = 0
        for stamp, start, w, h, digest in pictures:
            if stamp < t0:
                continue
            n = index.get((w, h, digest))
            # A picture of the second run cannot be shown before it arrived:
            # the first run's last pictures, shown after the switch, are not
            # taken for it (the first run is longer).
            if n is not None and n <= (stamp - t0) * RATE + 2:
                shown = (stamp, start, n)
                break
        firstIndex = streams[("index", first)]
        tail = max((firstIndex[(w, h, digest)] for stamp, start, w, h, digest in pictures
                    if (shown is None or start < shown[1]) and (w, h, digest) in firstIndex), default=-1)
        if shown is None:
            return None, folder
        for stamp, start, w, h, digest in pictures:
            if t0 <= stamp < shown[0] and start == shown[1] and \
                    streams[("index", first)].get((w, h, digest)) is None and index.get((w, h, digest)) is None:
                black += 1
        stamp, _, n = shown
        return (stamp - t0, stamp - t0 - n / RATE, n, black, tail), folder
    finally:
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--build", default="build/rel")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--case", action="append", choices=["restart", "port", "format"])
    parser.add_argument("--keep", action="store_true")
    o = parser.parse_args()
    cases = o.case or ["restart", "port", "format"]
    programs = (find_program(o.build, "quellvane"), find_program(o.build, "quellvane-writer"))
    cache = os.path.join(o.build, "switch-streams")
    streams = {
        "hd720": write_stream(programs[1], cache, "hd720", stream_args("1280x720", FIRST_FRAMES)),
        "hd720b": write_stream(programs[1], cache, "hd720b", stream_args("1280x720", SECOND_FRAMES)),
        "hd1080": write_stream(programs[1], cache, "hd1080", stream_args("1920x1080", SECOND_FRAMES)),
    }
    for name in ("hd720", "hd720b", "hd1080"):
        streams[("index", streams[name])] = recon_index(streams[name] + "-recon.y4m")
    print("%-8s %3s %7s %7s %5s %5s %5s" % ("case", "run", "first", "intra", "frame", "black", "tail"))
    summary = {}
    for case in cases:
        for r in range(o.runs):
            result, folder = one_run(case, programs, streams, o.keep)
            if result is None:
                print("%-8s %3d   never shown%s" % (case, r + 1, " (" + folder + ")" if o.keep else ""))
                summary.setdefault(case, []).append(None)
                continue
            first, intra, n, black, tail = result
            print("%-8s %3d %7.2f %7.2f %5d %5d %5d%s" % (case, r + 1, first, intra, n, black, tail,
                                                          "  " + folder if o.keep else ""))
            summary.setdefault(case, []).append(result)
            sys.stdout.flush()
    print()
    print("%-8s %13s %13s %13s %13s %9s %11s" % ("case", "first median", "first worst", "intra median",
                                                  "intra worst", "not intra", "tail worst"))
    for case, results in summary.items():
        got = [r for r in results if r is not None]
        if not got:
            print("%-8s never shown" % case)
            continue
        firsts = [r[0] for r in got]
        intras = [r[1] for r in got]
        late = sum(1 for r in got if r[2] % GOP != 0)
        missing = len(results) - len(got)
        print("%-8s %13.2f %13.2f %13.2f %13.2f %6d/%d %11d%s" % (case, statistics.median(firsts), max(firsts),
                                                                  statistics.median(intras), max(intras), late,
                                                                  len(got), min(r[4] for r in got),
                                                                  ", %d never shown" % missing if missing else ""))


if __name__ == "__main__":
    main()
