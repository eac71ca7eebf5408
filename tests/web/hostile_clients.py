#!/usr/bin/env python3
"""Hostile clients of the web server, one kind per run, for tests/web/test_web_hostile.cpp.

    hostile_clients.py KIND PORT [COOKIE]

Opens the clients of KIND against 127.0.0.1:PORT, prints "READY" once they are in place and
keeps them (trickling, sending or silent as their kind is) until standard input closes.
Only loopback addresses are used.
"""
import base64
import os
import select
import socket
import sys
import threading
import time

kind, port = sys.argv[1], int(sys.argv[2])
cookie = sys.argv[3] if len(sys.argv) > 3 else ""
stop = threading.Event()
socks = []


def connect(source="127.0.0.1", rcvbuf=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.bind((source, 0))
    s.settimeout(5)
    try:
        s.connect(("127.0.0.1", port))
    except OSError:
        s.close()
        return None
    s.setblocking(False)
    socks.append(s)
    return s


def send_all(s, data, seconds=10.0):
    """Sends what the server takes within the time; the rest is left unsent."""
    end = time.time() + seconds
    view = memoryview(data)
    while view and time.time() < end and not stop.is_set():
        try:
            n = s.send(view[:65536])
            view = view[n:]
        except BlockingIOError:
            select.select([], [s], [], 0.05)
        except OSError:
            return


def upgrade_request(path="/live"):
    key = base64.b64encode(os.urandom(16)).decode()
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:%d\r\n"
            "Cookie: %s\r\n\r\n" % (path, port, key, port, cookie)).encode()


def live_page(rcvbuf=None):
    s = connect(rcvbuf=rcvbuf)
    s.setblocking(True)
    s.sendall(upgrade_request())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)
        if not chunk:
            raise SystemExit("live page refused")
        head += chunk
    if not head.startswith(b"HTTP/1.1 101"):
        raise SystemExit("live page refused: " + head.split(b"\r\n")[0].decode())
    s.setblocking(False)
    return s


def trickle(clients, first):
    """Each client sends the start of a request, then a header byte a second."""
    for s in clients:
        send_all(s, first, 1)
    while not stop.wait(1.0):
        for s in clients:
            try:
                s.send(b"x")
            except OSError:
                pass


def attack():
    if kind == "none":
        print("READY", flush=True)
    elif kind == "pipelined":
        s = connect(rcvbuf=4096)
        one = b"GET /login HTTP/1.1\r\nHost: x\r\n\r\n"
        send_all(s, one * 200000, 0.5)
        print("READY", flush=True)
        send_all(s, one * 2000000, 60)
    elif kind == "half_upgrade":
        clients = [c for c in (connect() for _ in range(300)) if c]
        for s in clients:
            send_all(s, b"GET /live HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n", 1)
        print("READY", flush=True)
    elif kind in ("slow_one", "slow_many"):
        sources = ["127.0.0.1"] if kind == "slow_one" else ["127.0.0.%d" % (2 + i % 100) for i in range(300)]
        clients = [c for c in (connect(sources[i % len(sources)]) for i in range(300)) if c]
        threading.Thread(target=trickle, args=(clients, b"GET /healthz HTTP/1.1\r\nX-Slow: "), daemon=True).start()
        print("READY", flush=True)
    elif kind == "big_body":
        s = connect()
        head = b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % (10 << 20)
        print("READY", flush=True)
        send_all(s, head + b"a" * (10 << 20), 30)
    elif kind == "big_header":
        s = connect()
        print("READY", flush=True)
        send_all(s, b"GET /healthz HTTP/1.1\r\nX-Big: " + b"h" * (1 << 20) + b"\r\n\r\n", 30)
    elif kind == "big_frame":
        s = live_page()
        payload = b"x" * (1 << 20)
        mask = os.urandom(4)
        frame = bytes([0x81, 127]) + len(payload).to_bytes(8, "big") + mask
        frame += bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        print("READY", flush=True)
        send_all(s, frame, 30)
    elif kind == "unread_live":
        live_page(rcvbuf=4096)   # never read from here on
        print("READY", flush=True)
    else:
        raise SystemExit("unknown kind " + kind)


threading.Thread(target=attack, daemon=True).start()
sys.stdin.read()
stop.set()
for s in socks:
    s.close()
