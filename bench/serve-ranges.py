#!/usr/bin/env python3
"""A loopback HTTP server for the resume and proxy benchmarks. It sends files of its folder with
sendfile(2), so the client measured is the slow side. The first request for a path under /cut/
is answered with the whole length announced and broken off at half; every request with
"Range: bytes=N-" (and, when sent, an If-Range that matches its ETag) gets a 206 with the rest.
Paths under /cut/ and /whole/ name the same files. Usage: serve-ranges.py PORT FOLDER"""
import os
import socket
import sys
import threading

port, folder = int(sys.argv[1]), sys.argv[2]
seen = set()
lock = threading.Lock()


def serve(conn):
    with conn:
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = conn.recv(65536)
            if not chunk:
                return
            request += chunk
        lines = request.split(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")
        target = lines[0].split(" ")[1]
        # Through a proxy the target is absolute.
        if "://" in target:
            target = "/" + target.split("://", 1)[1].split("/", 1)[1]
        headers = {l.split(":", 1)[0].strip().lower(): l.split(":", 1)[1].strip() for l in lines[1:] if ":" in l}
        kind, _, name = target.lstrip("/").partition("/")
        path = os.path.join(folder, os.path.basename(name.split("?")[0]))
        if not os.path.isfile(path):
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        size = os.path.getsize(path)
        etag = '"%d-%d"' % (size, int(os.path.getmtime(path)))
        start, count, status = 0, size, "200 OK"
        extra = "ETag: %s\r\nLast-Modified: Sun, 03 Jan 2027 09:00:00 GMT\r\n" % etag
        wanted = headers.get("range", "")
        if wanted.startswith("bytes=") and wanted.endswith("-") and headers.get("if-range", etag) == etag:
            start = int(wanted[6:-1])
            count = size - start
            status = "206 Partial Content"
            extra += "Content-Range: bytes %d-%d/%d\r\n" % (start, size - 1, size)
        with lock:
            first = kind == "cut" and target not in seen
            seen.add(target)
        head = "HTTP/1.1 %s\r\nContent-Length: %d\r\n%sConnection: close\r\n\r\n" % (status, count, extra)
        conn.sendall(head.encode())
        if first:
            count = count // 2
        with open(path, "rb") as f:
            try:
                conn.sendfile(f, start, count)
            except OSError:
                pass


listener = socket.create_server(("127.0.0.1", port))
while True:
    c, _ = listener.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
