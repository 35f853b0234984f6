#!/usr/bin/env python3
"""Saves a picture of a test pattern as the decoder shows it.

Runs the decoder program (quellvane) with no stream (a port nobody sends
to), its front panel played on a pseudo-terminal, chooses the pattern in the
panel's TEST menu and takes the newest picture its video device writes
(QUELLVANE_VIDEO_DEVICE=y4m: to a named pipe); ffmpeg makes it a PNG.

  scripts/screenshot-pattern.py BUILD_DIR [PATTERN] [OUT.png]

PATTERN is the entry's number in the TEST menu's list after "1.DISABLE"
counted from 2 (2 is the SMPTE bars, the default); OUT.png defaults to
docs/test-pattern.png.
"""
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import tty

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KEY_NEXT, KEY_ENTER, KEY_IDLE = 0xBD, 0xBB, 0xBF


class Panel:
    """The two-line display with four keys: answers each key poll (0xFE 0x06)
    with 0xFD and the next queued key, and keeps the two lines it shows."""

    def __init__(self):
        self.master, self.holder = os.openpty()
        # Raw both ways: no echo of the program's bytes, no translation.
        tty.setraw(self.master)
        tty.setraw(self.holder)
        self.path = os.ttyname(self.holder)
        self.lines = [[" "] * 16, [" "] * 16]
        self.keys = []
        self.polls = 0
        self.lock = threading.Lock()
        self.stop = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        command = cg_next = False
        line = column = 0
        while not self.stop:
            if not select.select([self.master], [], [], 0.02)[0]:
                continue
            try:
                data = os.read(self.master, 256)
            except OSError:
                continue
            reply = b""
            with self.lock:
                for b in data:
                    if command:
                        command = False
                        if b == 0x06:
                            self.polls += 1
                            key = self.keys.pop(0) if self.keys else KEY_IDLE
                            reply += bytes([0xFD, key])
                        elif b == 0x02:
                            line, column = 0, 0
                        elif b >= 0xC0:
                            line, column = 1, (b - 0xC0) & 15
                        elif b >= 0x80:
                            line, column = 0, (b - 0x80) & 15
                        elif b >= 0x40:
                            cg_next = True
                    elif b == 0xFE:
                        command = True
                    elif cg_next:
                        cg_next = False
                    else:
                        if column < 16:
                            self.lines[line][column] = chr(b)
                        column += 1
            if reply:
                os.write(self.master, reply)

    def line(self, n):
        with self.lock:
            return "".join(self.lines[n])

    def press(self, key):
        with self.lock:
            self.keys.append(key)
            before = self.polls
        wait_for(lambda: not self.keys and self.polls >= before + 3, 5)


class Y4mPipe:
    """Reads the YUV4MPEG2 stream from a named pipe; keeps the newest picture
    with its stream header."""

    def __init__(self, path):
        os.mkfifo(path, 0o600)
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.header = b""
        self.newest = None
        self.lock = threading.Lock()
        self.stop = False
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buffer = b""
        size = 0
        while not self.stop:
            if not select.select([self.fd], [], [], 0.02)[0]:
                continue
            try:
                chunk = os.read(self.fd, 1 << 20)
            except BlockingIOError:
                continue
            if not chunk:
                time.sleep(0.01)
                continue
            buffer += chunk
            while True:
                if buffer.startswith(b"YUV4MPEG2"):
                    end = buffer.find(b"\n")
                    if end < 0:
                        break
                    header = buffer[:end + 1]
                    words = header.split()
                    w = int(next(x for x in words if x[:1] == b"W")[1:])
                    h = int(next(x for x in words if x[:1] == b"H")[1:])
                    c = next((x for x in words if x[:1] == b"C"), b"C420")
                    size = w * h * 2 if c.startswith(b"C422") else w * h * 3 // 2
                    self.header = header
                    buffer = buffer[end + 1:]
                    continue
                end = buffer.find(b"\n")
                if end < 0 or size == 0 or len(buffer) < end + 1 + size:
                    break
                with self.lock:
                    self.newest = self.header + buffer[:end + 1 + size]
                buffer = buffer[end + 1 + size:]

    def picture(self):
        with self.lock:
            return self.newest


def wait_for(condition, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    entry = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    out = os.path.abspath(sys.argv[3] if len(sys.argv) > 3 else os.path.join(ROOT, "docs", "test-pattern.png"))
    work = tempfile.mkdtemp(prefix="qv-pattern-")
    program = None
    panel = Panel()
    try:
        os.makedirs(os.path.join(work, "run"))
        shutil.copy(os.path.join(build, "decoder", "quellvane"), work)
        shutil.copytree(os.path.join(build, "decoder", "patterns"), os.path.join(work, "patterns"))
        with open(os.path.join(work, "qvn_mplayer.xml"), "w", newline="") as f:
            f.write('<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>\r\n<root>\r\n'
                    f'    <settings LCDPort="{panel.path}" ApplianceFolder="{work}/none/" '
                    'ResW="720" ResH="480" />\r\n</root>\r\n')
        pipe = Y4mPipe(os.path.join(work, "out.y4m"))
        env = dict(os.environ, QUELLVANE_VIDEO_DEVICE="y4m:" + os.path.join(work, "out.y4m"),
                   QUELLVANE_AUDIO_DEVICE="none", QUELLVANE_CONTROL_PORT="0",
                   QUELLVANE_INSTANCE="pattern-shot%d" % os.getpid())
        log = open(os.path.join(work, "program.log"), "w")
        # A port nobody sends to: no stream, the held picture alone.
        program = subprocess.Popen([os.path.join(work, "quellvane"), "/p", "47391"], cwd=os.path.join(work, "run"),
                                   env=env, stdout=log, stderr=subprocess.STDOUT)
        # The pipe's pictures begin with the pattern (the standby picture that
        # fills the wait for a stream stays out of it).
        if not wait_for(lambda: panel.polls > 2, 30):
            sys.exit("the decoder does not poll its panel; see " + work + "/program.log")
        # The first key takes the panel; then on to the TEST entry.
        panel.press(KEY_NEXT)
        for _ in range(10):
            if ".TEST" in panel.line(1):
                break
            panel.press(KEY_NEXT)
        if ".TEST" not in panel.line(1):
            sys.exit("no TEST entry in the panel's menu: " + panel.line(0) + "|" + panel.line(1))
        panel.press(KEY_ENTER)
        for _ in range(entry - 1):
            panel.press(KEY_NEXT)
        chosen = panel.line(1).strip()
        panel.press(KEY_ENTER)
        # The pattern shows once a picture of it comes out (not the black
        # held picture of the start).
        def bright():
            p = pipe.picture()
            return p is not None and max(p[p.find(b"\n", p.find(b"FRAME")) + 1:][:200000]) > 150
        if not wait_for(bright, 30):
            sys.exit("the pattern does not show; see " + work + "/program.log")
        time.sleep(1)
        picture = pipe.picture()
        frame = os.path.join(work, "frame.y4m")
        with open(frame, "wb") as f:
            f.write(picture)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", frame, "-frames:v", "1", out], check=True)
        print("saved %s (%s)" % (out, chosen))
    finally:
        if program:
            program.terminate()
            program.wait(30)
        panel.stop = True
        if sys.exc_info()[0] is None:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
