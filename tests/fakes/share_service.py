#!/usr/bin/python3
"""A local stand-in of the hosted share service, for the tests.

Routes of the service:
  POST /api/v1/shares[?burn=true]  stores the package body as sent and answers 201 with `id`,
                                   `url` and one member the client does not know;
  GET  /api/v1/shares/<id>         the stored body as it was uploaded; 404 for an unknown id;
                                   410 once the package's `expires_at` has passed, and for a
                                   burn-after-reading share after its first fetch;
  POST /api/v1/register            {device_id, email}: mails (records) a six-digit code;
  POST /api/v1/verify              {device_id, email, code}: 200 when the code matches, else
                                   400 {"error": "invalid verification code"}.
Every request's method, path, headers (in order) and body are recorded.

Test routes (under /__test__/): GET state (the recorded requests, the stored shares, the
codes); POST fault {status, body, content_type, delay, path} answers the next request (to that
path prefix, when given) that way once, after `delay` seconds when given; POST put {id, body,
burn} stores a package body as it stands; POST now {"now": seconds} sets the service's clock;
POST hold {path} holds the next request to that path prefix until POST release, and GET
wait_held answers once a request is held (or after a minute).

Started as `share_service.py`; prints "PORT <n>" once it listens and ends when its standard
input closes.
"""

import json
import secrets
import string
import sys
import threading
import time
from datetime import datetime
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

ALNUM = string.ascii_letters + string.digits


class Service:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        self.shares = {}  # id -> {"body": text, "burn": bool, "fetched": int}
        self.codes = {}  # email -> code
        self.faults = []
        self.now = None
        self.hold_path = None  # the next request to this path prefix waits for a release
        self.held = False
        self.released = False
        self.changed = threading.Condition(self.lock)

    def clock(self):
        return self.now if self.now is not None else time.time()


SERVICE = Service()


def expiry_of(body):
    try:
        package = json.loads(body)
        text = package.get("expires_at")
        if not isinstance(text, str):
            return None
        return datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp()
    except (ValueError, AttributeError):
        return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", content_type="application/json"):
        if not isinstance(body, bytes):
            body = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def take_fault(self, path):
        with SERVICE.lock:
            for i, f in enumerate(SERVICE.faults):
                if path.startswith(f.get("path", "/api/")):
                    return SERVICE.faults.pop(i)
        return None

    def wait_if_held(self, path):
        with SERVICE.changed:
            if SERVICE.hold_path is None or not path.startswith(SERVICE.hold_path):
                return
            SERVICE.hold_path = None
            SERVICE.held = True
            SERVICE.changed.notify_all()
            SERVICE.changed.wait_for(lambda: SERVICE.released, timeout=60)
            SERVICE.held = False
            SERVICE.released = False

    def do_GET(self):
        self.handle_request("GET")

    def do_POST(self):
        self.handle_request("POST")

    def handle_request(self, method):
        url = urlsplit(self.path)
        body = self.read_body()
        if url.path.startswith("/__test__/"):
            return self.test_route(url.path[len("/__test__/"):], body)
        with SERVICE.lock:
            SERVICE.requests.append({
                "method": method,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
            })
        self.wait_if_held(url.path)
        fault = self.take_fault(url.path)
        if fault:
            if fault.get("delay"):
                time.sleep(fault["delay"])
            raw = fault.get("body", "")
            return self.answer(fault.get("status", 500),
                               raw.encode() if isinstance(raw, str) else json.dumps(raw).encode(),
                               fault.get("content_type", "application/json"))
        if method == "POST" and url.path == "/api/v1/shares":
            return self.upload(url, body)
        if method == "GET" and url.path.startswith("/api/v1/shares/"):
            return self.fetch(url.path[len("/api/v1/shares/"):])
        if method == "POST" and url.path == "/api/v1/register":
            return self.register(body)
        if method == "POST" and url.path == "/api/v1/verify":
            return self.verify(body)
        self.answer(404, {"error": "no such route"})

    def upload(self, url, body):
        try:
            json.loads(body)
        except ValueError:
            return self.answer(400, {"error": "invalid package"})
        share_id = "".join(secrets.choice(ALNUM) for _ in range(10))
        with SERVICE.lock:
            SERVICE.shares[share_id] = {"body": body.decode(), "burn": url.query == "burn=true", "fetched": 0}
        host = self.headers.get("Host", "127.0.0.1")
        self.answer(201, {"id": share_id, "url": "http://%s/s/%s" % (host, share_id), "views": 0})

    def fetch(self, share_id):
        with SERVICE.lock:
            share = SERVICE.shares.get(share_id)
            if share is None:
                return self.answer(404, {"error": "not found"})
            expires = expiry_of(share["body"])
            if (share["burn"] and share["fetched"] > 0) or (expires is not None and SERVICE.clock() > expires):
                return self.answer(410, {"error": "gone"})
            share["fetched"] += 1
            body = share["body"].encode()
        self.answer(200, body)

    def register(self, body):
        request = json.loads(body)
        code = "%06d" % secrets.randbelow(1000000)
        with SERVICE.lock:
            SERVICE.codes[request["email"]] = code
        self.answer(200, {"status": "sent"})

    def verify(self, body):
        request = json.loads(body)
        with SERVICE.lock:
            expected = SERVICE.codes.get(request["email"])
        if expected is None or request.get("code") != expected:
            return self.answer(400, {"error": "invalid verification code"})
        self.answer(200, {"verified": True})

    def test_route(self, name, body):
        request = json.loads(body) if body else {}
        with SERVICE.changed:
            if name == "hold":
                SERVICE.hold_path = request["path"]
            elif name == "release":
                SERVICE.released = True
                SERVICE.changed.notify_all()
            elif name == "wait_held":
                SERVICE.changed.wait_for(lambda: SERVICE.held, timeout=60)
                return self.answer(200, {"held": SERVICE.held})
            if name in ("hold", "release"):
                return self.answer(200, {"ok": True})
        with SERVICE.lock:
            if name == "state":
                return self.answer(200, {"requests": SERVICE.requests, "shares": SERVICE.shares,
                                         "codes": SERVICE.codes})
            if name == "fault":
                SERVICE.faults.append(request)
            elif name == "put":
                SERVICE.shares[request["id"]] = {"body": request["body"], "burn": bool(request.get("burn")),
                                                 "fetched": 0}
            elif name == "now":
                SERVICE.now = request.get("now")
            else:
                return self.answer(404, {"error": "no such test route"})
        self.answer(200, {"ok": True})


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
