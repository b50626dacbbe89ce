#!/usr/bin/env python3
"""Loopback update server for the update tests.

usage: update_server.py ROOT LOG

Serves GET /update/NAME from the file ROOT/NAME (404 when absent) and prints
its port on the first line of stdout. Every request is appended to LOG as one
JSON line: {"path": ..., "headers": [[name, value], ...]}. The version file's
reply sets a cookie. A marker file next to a resource changes how it is
served:
  NAME.hang   accept the request and never answer
  NAME.stall  send the headers and half the body, then stop sending
"""

import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT, LOG = sys.argv[1], sys.argv[2]
log_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with log_lock, open(LOG, "a", encoding="utf-8") as log:
            log.write(json.dumps({"path": self.path,
                                  "headers": [[k, v] for k, v in self.headers.items()]}) + "\n")
        name = self.path[len("/update/"):] if self.path.startswith("/update/") else ""
        file = os.path.join(ROOT, name)
        if not name or "/" in name or not os.path.isfile(file):
            self.send_error(404)
            return
        if os.path.exists(file + ".hang"):
            time.sleep(120)
            return
        with open(file, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        if name == "ver.txt":
            self.send_header("Set-Cookie", "tovrin-session=s3ss10n; Path=/")
        self.end_headers()
        if os.path.exists(file + ".stall"):
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            time.sleep(120)
            return
        self.wfile.write(body)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
