#!/usr/bin/env python3
"""Plays a live stream into quellvane the way three faults of a restarting or
contested input showed, and counts the stream's pictures shown exact
against the pictures sent:

   live-faults.py [options] short-runs OUT_DIR
       an encoder that keeps starting over: --runs runs (20) of --seconds
       each (4) from one source port, each with a new start time
   live-faults.py [options] stray OUT_DIR
       a sender of --stray-rate packets a second (50) without metadata (one
       stream id) beside the encoder, whose stream of --seconds (30) pauses
       for --pause seconds (7) after --pause-at seconds (10): its packets are
       dropped on the way, as on a link that breaks off
   live-faults.py [options] early-tcp-garbage OUT_DIR
       over TCP: a client that sends random packets, each led by a length that
       fits, connects a second before the encoder (--garbage N such clients,
       1; 0 for none); counts the first --first pictures (100) of the stream
       of --seconds (8), --runs times (3)

   --build DIR     build with quellvane and quellvane-writer (default build/release)
   --size WxH --slices N   the stream (default 1280x720 in 4 slices, 25 frames
                   a second, an intra picture each second)
   --settle        start from the settings that a run of the stream alone left

The decoder plays in real time onto the recording device (a named pipe per
decoder start, every presented picture hashed as it comes), from empty
settings unless --settle. The recordings are read in order; the stream's
frame numbers going back start another run (all runs send the same file). A picture counts as shown exact when it is a
frame of the writer's reconstruction, byte for byte; each frame counts once
a run. Prints one line per case with the pictures shown of those sent and
the decoder's restarts and waits.
"""
import argparse
import glob
import importlib.util
import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

_here = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("tcp_clients", os.path.join(_here, "tcp-clients.py"))
_tcp_clients = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_tcp_clients)
canonical_frames = _tcp_clients.canonical_frames
other_client = _tcp_clients.other_client

RATE = 25


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Folder:
    def __init__(self, out, build, frames, size, slices):
        os.makedirs(out, exist_ok=True)
        self.out = os.path.abspath(out)
        build = os.path.abspath(build)
        self.writer = os.path.join(build, "tools", "quellvane-writer")
        shutil.copy(os.path.join(build, "decoder", "quellvane"), self.out)
        args = ["--pattern", "moving", "--frames", str(frames), "--size", size, "--slices", str(slices), "--rate",
                str(RATE), "--gop", str(RATE), "--audio", "gsm", "--audio-rate", "48000"]
        args_file = os.path.join(self.out, "stream.args")
        made = open(args_file).read() if os.path.exists(args_file) else ""
        if made != " ".join(args) or not os.path.exists(os.path.join(self.out, "stream.rvxq")):
            subprocess.run([self.writer, "stream", "--out", "stream.rvxq", "--recon", "recon.y4m"] + args,
                           cwd=self.out, check=True, stdout=subprocess.DEVNULL)
            open(args_file, "w").write(" ".join(args))
        index = {}
        for i, h in enumerate(canonical_frames(os.path.join(self.out, "recon.y4m"))):
            index.setdefault(h, i)
        self.recon = index
        self.frames = frames

    def start_decoder(self, args, starts=80, settings=False):
        for old in glob.glob(os.path.join(self.out, "out-*.y4m")) + (
                [] if settings else glob.glob(os.path.join(self.out, "qvn_*"))):
            os.remove(old)
        # Each start's recording is a named pipe, its pictures hashed as they
        # come (an HD recording in real time would fill the disk).
        self.recorded = {}
        for n in range(1, starts + 1):
            path = os.path.join(self.out, f"out-{n}.y4m")
            os.mkfifo(path)
            self.recorded[n] = []
            threading.Thread(target=lambda p=path, into=self.recorded[n]: into.extend(canonical_frames(p)),
                             daemon=True).start()
        env = dict(os.environ, QUELLVANE_PACING="on", QUELLVANE_VIDEO_DEVICE="y4m:out-%n.y4m",
                   QUELLVANE_AUDIO_DEVICE="none", QUELLVANE_INSTANCE=f"livefaults{os.getpid()}")
        self.log_path = os.path.join(self.out, "decoder.log")
        self.log = open(self.log_path, "w")
        self.decoder = subprocess.Popen(["./quellvane"] + args + ["/log"], cwd=self.out, env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        for _ in range(600):
            if "IP Socket is ready" in open(self.log_path).read():
                return
            time.sleep(0.1)
        sys.exit("the decoder did not open its input:\n" + open(self.log_path).read())

    def stop_decoder(self, linger=3.0):
        time.sleep(linger)
        self.decoder.send_signal(signal.SIGTERM)
        self.decoder.wait()
        self.log.close()
        time.sleep(0.5)  # the readers take in what is left in the pipes
        return open(self.log_path).read()

    def settle(self, tcp=False):
        """Plays the stream alone once, which leaves its settings."""
        port = free_port(socket.SOCK_STREAM if tcp else socket.SOCK_DGRAM)
        self.start_decoder((["/tcp"] if tcp else []) + ["/p", str(port)])
        self.send(*(["--tcp"] if tcp else []), "--to", f"127.0.0.1:{port}").wait()
        self.stop_decoder()

    def send(self, *args, log="sender.log"):
        return subprocess.Popen([self.writer, "send", "stream.rvxq"] + list(args), cwd=self.out,
                                stdout=open(os.path.join(self.out, log), "a"), stderr=subprocess.STDOUT)

    def runs_shown(self):
        """Per run, the set of frame numbers shown; and the pictures that are
        no frame of the stream (black and standby pictures among them)."""
        runs, other, previous = [], 0, None
        for n in sorted(self.recorded):
            for h in self.recorded[n]:
                i = self.recon.get(h)
                if i is None:
                    other += 1
                    continue
                if previous is None or i < previous:
                    runs.append(set())
                runs[-1].add(i)
                previous = i
        return runs, other


def decoder_counts(log):
    return log.count("Restarting the decoder"), log.count("did not settle")


def short_runs(o, f):
    port, source = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_DGRAM)
    if o.settle:
        f.settle()
    f.start_decoder(["/p", str(port)], settings=o.settle)
    for _ in range(o.runs):
        f.send("--to", f"127.0.0.1:{port}", "--source-port", str(source)).wait()
    restarts, waits = decoder_counts(f.stop_decoder())
    runs, _ = f.runs_shown()
    shown = sum(len(r) for r in runs)
    sent = o.runs * f.frames
    print(f"{o.runs} encoder runs of {o.seconds:g} s from one source port, each with a new start time: "
          f"{shown} of {sent} pictures shown ({100.0 * shown / sent:.1f} %); "
          f"decoder restarts {restarts}, waits for a format that did not settle {waits}")
    # A stretch is told from the next where the frame numbers go back: a run
    # shown from a later frame than the last one shown of the run before it
    # joins that run's stretch.
    print("  pictures per stretch: " + " ".join(str(len(r)) for r in runs))


def stray_sender(port, rate, stop, counts):
    """Packets of one stream id without metadata: video type 0x32 with random
    payload, sequence numbers and time stamps counting on."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rng = random.Random(7)
    start, seq = time.monotonic(), 0
    while not stop.is_set():
        due = start + seq / rate
        wait = due - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        ts = int((time.monotonic() - start) * 1000) & 0xFFFFFFFF
        header = struct.pack("<HBBI", seq & 0xFFFF, 77, 0x32, ts)
        try:
            s.sendto(header + rng.randbytes(rng.randint(100, 1200)), ("127.0.0.1", port))
            counts["stray"] += 1
        except OSError:
            pass
        seq += 1


def relay(listen, port, source, drop_from, drop_until, stop, counts):
    """Forwards the encoder's datagrams to the decoder from one source port,
    dropping those between drop_from and drop_until seconds after the first."""
    rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rx.bind(("127.0.0.1", listen))
    rx.settimeout(0.1)
    tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tx.bind(("127.0.0.1", source))
    first = None
    while not stop.is_set():
        try:
            data = rx.recv(65536)
        except socket.timeout:
            continue
        now = time.monotonic()
        first = now if first is None else first
        if drop_from <= now - first < drop_until:
            counts["dropped"] += 1
            continue
        tx.sendto(data, ("127.0.0.1", port))
        counts["forwarded"] += 1


def stray(o, f):
    port, listen, source = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_DGRAM)
    if o.settle:
        f.settle()
    f.start_decoder(["/p", str(port)], settings=o.settle)
    stop = threading.Event()
    counts = {"stray": 0, "dropped": 0, "forwarded": 0}
    threads = [threading.Thread(target=stray_sender, args=(port, o.stray_rate, stop, counts)),
               threading.Thread(target=relay, args=(listen, port, source, o.pause_at, o.pause_at + o.pause, stop,
                                                    counts))]
    for t in threads:
        t.start()
    f.send("--to", f"127.0.0.1:{listen}").wait()
    time.sleep(1)
    stop.set()
    for t in threads:
        t.join()
    restarts, _ = decoder_counts(f.stop_decoder())
    runs, other = f.runs_shown()
    shown = set().union(*runs) if runs else set()
    resumed = int((o.pause_at + o.pause) * RATE)
    sent = f.frames - int(o.pause * RATE)
    after = len([i for i in shown if i >= resumed])
    print(f"encoder pausing {o.pause:g} s after {o.pause_at:g} s beside a stray sender of {o.stray_rate:g} packets "
          f"a second without metadata ({counts['stray']} packets): {len(shown)} of {sent} pictures sent shown "
          f"({after} of {f.frames - resumed} after the pause), {other} other pictures presented; "
          f"decoder restarts {restarts}")


def early_tcp_garbage(o, f):
    total_shown = 0
    if o.settle:
        f.settle(True)
    for run in range(o.runs):
        port = free_port(socket.SOCK_STREAM)
        f.start_decoder(["/tcp", "/p", str(port)], settings=o.settle)
        stop = threading.Event()
        counts = {"connections": 0}
        clients = [threading.Thread(target=other_client, args=(port, "frames", stop, counts))
                   for _ in range(o.garbage)]
        for c in clients:
            c.start()
        time.sleep(1)
        f.send("--tcp", "--to", f"127.0.0.1:{port}").wait()
        stop.set()
        for c in clients:
            c.join()
        restarts, _ = decoder_counts(f.stop_decoder())
        runs, _ = f.runs_shown()
        shown = set().union(*runs) if runs else set()
        first = len([i for i in shown if i < o.first])
        total_shown += first
        print(f"run {run + 1}: {o.garbage} garbage TCP client(s) a second before the encoder ({counts['connections']} "
              f"connections): {first} of the first {o.first} pictures shown, {len(shown)} of {f.frames} in all; "
              f"decoder restarts {restarts}")
    print(f"{total_shown} of {o.runs * o.first} first pictures shown in {o.runs} runs")


def main():
    a = argparse.ArgumentParser(usage=__doc__)
    a.add_argument("case", choices=["short-runs", "stray", "early-tcp-garbage"])
    a.add_argument("out")
    a.add_argument("--build", default=os.path.join(_here, "..", "build", "release"))
    a.add_argument("--size", default="1280x720")
    a.add_argument("--slices", type=int, default=4)
    a.add_argument("--runs", type=int)
    a.add_argument("--seconds", type=float)
    a.add_argument("--pause", type=float, default=7)
    a.add_argument("--pause-at", type=float, default=10)
    a.add_argument("--stray-rate", type=float, default=50)
    a.add_argument("--first", type=int, default=100)
    a.add_argument("--garbage", type=int, default=1)
    a.add_argument("--settle", action="store_true")
    o = a.parse_args()
    o.seconds = o.seconds or {"short-runs": 4, "stray": 30, "early-tcp-garbage": 8}[o.case]
    f = Folder(o.out, o.build, int(o.seconds * RATE), o.size, o.slices)
    if o.case == "short-runs":
        o.runs = o.runs or 20
        short_runs(o, f)
    elif o.case == "stray":
        stray(o, f)
    else:
        o.runs = o.runs or 3
        early_tcp_garbage(o, f)


if __name__ == "__main__":
    main()
