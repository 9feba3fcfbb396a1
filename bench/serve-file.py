#!/usr/bin/env python3
"""A loopback HTTP server that sends one file with sendfile(2), so the client measured is the
slow side, not the server. A client that stops reading early (the LiveUpdater stops a news
past 16 MiB) only ends its connection. Usage: serve-file.py PORT FILE"""
import os
import socket
import sys
import threading

port, path = int(sys.argv[1]), sys.argv[2]
size = os.path.getsize(path)


def serve(conn):
    with conn:
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = conn.recv(65536)
            if not chunk:
                return
            request += chunk
        head = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % size
        conn.sendall(head)
        with open(path, "rb") as f:
            try:
                conn.sendfile(f)
            except OSError:
                pass


listener = socket.create_server(("127.0.0.1", port))
while True:
    c, _ = listener.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
