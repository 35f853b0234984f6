#!/usr/bin/env python3
"""Kills quellvane with SIGKILL at random moments while it plays and saves its
settings, and checks the settings file after every kill:
   kill-playback.py QUELLVANE WRITER FOLDER [ROUNDS] [SEED]
FOLDER is made afresh: a copy of QUELLVANE, two stream files the writer
makes, and a settings file. Each round starts the decoder on a live input
that a looping sender keeps fed, while the control listener gets playback
requests for the two files in turn, each with a value of its own (the
setting TimeShift, saved to the settings file before the file starts); the
decoder is killed 0.5 to 5 seconds into the round (default 30 rounds). After
each kill the settings file must parse and hold the value of the last
answered request or of one sent after it (the old or the new value); a
temporary file left by a kill inside a save must be gone once the next start
is under way. Prints one line per round and a summary; exits 1 on a fault."""
import base64
import glob
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def b64(text):
    return base64.b64encode(text.encode()).decode()


def kick(port, token, path, mark):
    query = "token=%s&fpath=%s&fname=%s&url=%s&timeshift=%s&sip_web=%s" % (
        token, b64(path), b64(os.path.basename(path)), b64("1"), b64(mark), b64("portal.example"))
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.sendall(b"GET /kick?" + query.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
            return s.recv(64).startswith(b"HTTP/1.1 302")
    except OSError:
        return False


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    decoder, writer, folder = sys.argv[1], sys.argv[2], sys.argv[3]
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 30
    rng = random.Random(int(sys.argv[5]) if len(sys.argv) > 5 else 41)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    folder = os.path.abspath(folder)
    shutil.copy(decoder, os.path.join(folder, "quellvane"))
    files = [os.path.join(folder, name) for name in ("a.rvxq", "b.rvxq")]
    for i, path in enumerate(files):
        subprocess.run([writer, "stream", "--out", path, "--pattern", "moving", "--frames", "100", "--size",
                        "320x240", "--audio", "gsm", "--seed", str(i + 1)], check=True, stdout=subprocess.DEVNULL)
    settings = os.path.join(folder, "qvn_mplayer.xml")
    with open(settings, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>\n<root>\n'
                '    <settings ControlWebHost="portal.example"/>\n</root>\n')
    udp, control = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_STREAM)
    sender = subprocess.Popen([writer, "send", files[0], "--to", "127.0.0.1:%d" % udp, "--loop", "0", "--seconds",
                               str(rounds * 8 + 60)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, QUELLVANE_INSTANCE="kill%d" % os.getpid(), QUELLVANE_CONTROL_PORT=str(control),
               QUELLVANE_VIDEO_DEVICE="none", QUELLVANE_AUDIO_DEVICE="none")
    faults = in_save = playing = requests = 0
    stale = []
    sent = [""]  # the values in the order sent; the first is the file's own
    answered = 0  # index in sent of the last value whose request was answered
    for r in range(rounds):
        log = open(os.path.join(folder, "round%02d.log" % r), "wb")
        p = subprocess.Popen(["./quellvane", "/p", str(udp)], cwd=folder, env=env, stdout=log, stderr=subprocess.STDOUT)
        stop = threading.Event()

        def kicker():
            nonlocal requests, answered
            while not stop.wait(rng.uniform(0.2, 0.8)):
                if os.path.exists(os.path.join(folder, "qvn_control.token")):
                    token = open(os.path.join(folder, "qvn_control.token")).read().strip()
                    sent.append("r%dk%d" % (r, len(sent)))
                    if kick(control, token, files[len(sent) % 2], sent[-1]):
                        requests += 1
                        answered = len(sent) - 1

        t = threading.Thread(target=kicker, daemon=True)
        t.start()
        wait = rng.uniform(0.5, 5.0)
        time.sleep(min(wait, 1.0))
        if wait >= 1.0:  # the start has opened the settings file by now
            left = [f for f in stale if os.path.exists(f)]
            if left:
                print("round %d: %s still there after the next start" % (r, ", ".join(map(os.path.basename, left))))
                faults += 1
            stale = []
        time.sleep(max(0.0, wait - 1.0))
        p.send_signal(signal.SIGKILL)
        p.wait()
        stop.set()
        t.join()
        log.close()
        text = open(log.name, "rb").read()
        playing += b" Mbps" in text or b"Playing back local file" in text
        left_now = glob.glob(settings + ".*.tmp")
        in_save += bool(set(left_now) - set(stale))
        stale = sorted(set(stale) | set(left_now))
        try:
            held = [e.get("TimeShift") for e in ET.parse(settings).iter("settings")]
            value = held[0] if held and held[0] is not None else ""
            ok = value in sent[answered:]
            what = "holds %r (last answered %r, %d sent after it)" % (value, sent[answered], len(sent) - 1 - answered)
        except ET.ParseError as e:
            ok, what = False, "does not parse: %s" % e
        faults += not ok
        print("round %2d: %s%s%s" % (r, what, ", temporary file left" if left_now else "", "" if ok else "  FAULT"))
    sender.kill()
    print("%d kills, %d inside a save, %d after playback began, %d requests answered, %d faults" %
          (rounds, in_save, playing, requests, faults))
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
