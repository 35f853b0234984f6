#!/usr/bin/env python3
"""Floods the decoder's HTTP control listener and checks that it holds:
   control-flood.py PORT FOLDER [SLOW_CLIENTS] [MALFORMED] [SEED]
FOLDER is the decoder's folder (its settings file qvn_mplayer.xml, whose
ControlWebHost must name portal.example, and token file qvn_control.token). While SLOW_CLIENTS connections (default 100)
each send one byte of a request a second, MALFORMED requests (default
10,000) go out one after the other: random bytes, requests cut short, bad
request lines and methods, headers past the size limit, wrong, missing and
overlong tokens, foreign hosts and origins, values with control characters
and values too long. Then a good request must be answered with its
redirect. Prints the replies by status and fails when a malformed request
was accepted, the settings file changed before the good request, or the
good request was not answered."""
import base64
import collections
import os
import random
import socket
import sys
import threading
import time


def b64(text):
    return base64.b64encode(text.encode()).decode()


def exchange(port, data, timeout=10.0):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(data)
        s.shutdown(socket.SHUT_WR)
        reply = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            reply += chunk
    except OSError:
        reply = b""
    finally:
        s.close()
    return reply


def slow_client(port, stop):
    text = b"GET /kick?token=x HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % port
    while not stop.is_set():
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            for byte in text:
                if stop.is_set():
                    break
                s.send(bytes([byte]))
                time.sleep(1)
            s.close()
        except OSError:
            time.sleep(0.2)


def malformed(rng, port, token):
    host = b"Host: 127.0.0.1:%d\r\n" % port
    good_query = "token=%s&sip=%s&sp=%s&sip_web=%s" % (token, b64("10.1.2.3"), b64("5000"), b64("portal.example"))
    kind = rng.randrange(12)
    if kind == 0:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(1, 3000))) + b"\r\n\r\n"
    if kind == 1:
        return b"GET /kick?" + good_query.encode()[: rng.randrange(len(good_query))]  # cut short, no blank line
    if kind == 2:
        return rng.choice([b"", b"GET", b"GET /", b"\x16\x03\x01", b" / HTTP/1.1"]) + b"\r\n" + host + b"\r\n"
    if kind == 3:
        return rng.choice([b"PUT", b"DELETE", b"BREW", b"get", b"G\x00ET"]) + b" /kick?" + good_query.encode() + \
            b" HTTP/1.1\r\n" + host + b"\r\n"
    if kind == 4:
        return b"GET /kick?" + good_query.encode() + b" HTTP/1.1\r\n" + host + b"X-Pad: " + b"a" * 5000 + b"\r\n\r\n"
    if kind == 5:
        q = good_query.replace(token, rng.choice(["", "0" * 64, token[:-1], token + "0", token.upper()]))
        return b"GET /kick?" + q.encode() + b" HTTP/1.1\r\n" + host + b"\r\n"
    if kind == 6:
        return b"GET /kick?" + good_query.split("&", 1)[1].encode() + b" HTTP/1.1\r\n" + host + b"\r\n"
    if kind == 7:
        return b"GET /kick?" + good_query.encode() + b" HTTP/1.1\r\nHost: evil.example:%d\r\n\r\n" % port
    if kind == 8:
        return b"GET /kick?" + good_query.encode() + b" HTTP/1.1\r\n" + host + b"Origin: http://evil.example\r\n\r\n"
    if kind == 9:
        return b"GET /kick?" + (good_query + "&l=" + b64("a\r\nb")).encode() + b" HTTP/1.1\r\n" + host + b"\r\n"
    if kind == 10:
        return b"GET /kick?" + (good_query + "&l=" + b64("x" * 600)).encode() + b" HTTP/1.1\r\n" + host + b"\r\n"
    return b"GET /kick?" + good_query.replace("sp=" + b64("5000"), "sp=" + b64("0")).encode() + \
        b" HTTP/1.1\r\n" + host + b"\r\n"


def main():
    if not 3 <= len(sys.argv) <= 6:
        sys.exit(__doc__)
    port, folder = int(sys.argv[1]), sys.argv[2]
    slow = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 10000
    rng = random.Random(int(sys.argv[5]) if len(sys.argv) > 5 else 41)
    token = open(os.path.join(folder, "qvn_control.token")).read().strip()
    settings = os.path.join(folder, "qvn_mplayer.xml")
    before = open(settings, "rb").read()

    stop = threading.Event()
    clients = [threading.Thread(target=slow_client, args=(port, stop), daemon=True) for _ in range(slow)]
    for c in clients:
        c.start()
    time.sleep(2)
    statuses = collections.Counter()
    start = time.monotonic()
    accepted = 0
    for _ in range(count):
        reply = exchange(port, malformed(rng, port, token))
        status = reply.split(b"\r\n", 1)[0].decode(errors="replace") or "(closed without a reply)"
        statuses[status] += 1
        accepted += status.startswith("HTTP/1.1 302")
    spent = time.monotonic() - start
    stop.set()
    unchanged = open(settings, "rb").read() == before
    good = "token=%s&sip=%s&sp=%s&sip_web=%s" % (token, b64("10.1.2.3"), b64("5000"), b64("portal.example"))
    reply = exchange(port, b"GET /kick?" + good.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
    answer = reply.split(b"\r\n", 1)[0].decode(errors="replace") or "(no reply)"
    for status, n in sorted(statuses.items(), key=lambda x: -x[1]):
        print(f"{n:6d}  {status}")
    print(f"{count} malformed requests in {spent:.1f} s beside {slow} slow clients; accepted {accepted}; "
          f"settings file {'byte-identical' if unchanged else 'CHANGED'}; good request: {answer}")
    ok = accepted == 0 and unchanged and reply.startswith(b"HTTP/1.1 302")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
