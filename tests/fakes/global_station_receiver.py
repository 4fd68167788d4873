#!/usr/bin/env python3
"""A global-station receiver for tests: what the program starts as
global-stations-runtime/receiver/receiver.exe.

It appends one JSON line per start to $FAKE_RECEIVER_LOG (its process id, its
arguments and the environment variables the program sets), then announces its
loopback HTTP port on the first line of standard output and answers
GET /snapshot?view=map with a station document.

Variations, from the environment:
  FAKE_RECEIVER_READY       print this first line instead, serve nothing
  FAKE_RECEIVER_SILENT=1    print nothing at all
  FAKE_RECEIVER_BODY_BYTES  answer a JSON string of exactly this many bytes
  FAKE_RECEIVER_SNAPSHOT    answer the bytes of this file
"""

import http.server
import json
import os
import sys
import time

WATCHED = ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MPLBACKEND", "MPLCONFIGDIR", "PYTHONDONTWRITEBYTECODE")


def record_start():
    log = os.environ.get("FAKE_RECEIVER_LOG")
    if not log:
        return
    entry = {"pid": os.getpid(), "argv": sys.argv[1:], "env": {name: os.environ.get(name) for name in WATCHED}}
    with open(log, "a", encoding="utf-8") as out:
        out.write(json.dumps(entry) + "\n")


def snapshot_body():
    size = os.environ.get("FAKE_RECEIVER_BODY_BYTES")
    if size:
        return b'"' + b"a" * (int(size) - 2) + b'"'
    path = os.environ.get("FAKE_RECEIVER_SNAPSHOT")
    if path:
        with open(path, "rb") as source:
            return source.read()
    document = {
        "schemaVersion": 1,
        "generatedAt": int(time.time() * 1000),
        "stations": [],
        "providers": [{"id": "client-direct", "name": "客户端直连", "status": "ready"}],
    }
    return json.dumps(document, ensure_ascii=False).encode("utf-8")


class SnapshotHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path != "/snapshot?view=map":
            self.send_error(404)
            return
        body = snapshot_body()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    record_start()
    if os.environ.get("FAKE_RECEIVER_SILENT") == "1":
        while True:
            time.sleep(60)
    ready = os.environ.get("FAKE_RECEIVER_READY")
    if ready is not None:
        print(ready, flush=True)
        while True:
            time.sleep(60)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SnapshotHandler)
    print("QUORVEL_READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
