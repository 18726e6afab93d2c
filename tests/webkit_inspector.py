"""Evaluates script in the real window's page through WebKit's remote inspector, for the window
tests whose step has no control a person could use (the bridge's own calls). The program is
started with WEBKIT_INSPECTOR_HTTP_SERVER naming a loopback address; the inspector's socket speaks
WebSocket, of which this needs only text frames, so the client is the few lines below.
"""

import base64
import json
import os
import re
import socket
import struct
import time
import urllib.request


class Inspector:
    def __init__(self, address, timeout=60):
        """Connects to the first page the inspector at `address` (host:port) lists, waiting for it
        to list one."""
        end = time.monotonic() + timeout
        path = None
        while path is None:
            try:
                with urllib.request.urlopen(f"http://{address}/", timeout=10) as r:
                    m = re.search(r"'/socket/(\d+/\d+/WebPage)'", r.read().decode())
                    path = m and "/socket/" + m.group(1)
            except OSError:
                pass
            if path is None:
                if time.monotonic() > end:
                    raise AssertionError(f"the remote inspector at {address} lists no page")
                time.sleep(0.2)
        host, port = address.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: {address}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError("the remote inspector closed the connection")
            head += chunk
        head, self.buffer = head.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise AssertionError(f"the remote inspector refused the socket: {head!r}")
        self.next_id = 0
        self.target = None

    # --- WebSocket text frames ----------------------------------------------------------------

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("the remote inspector closed the connection")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def _send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else
                                bytes([0x80 | 126]) + struct.pack(">H", n) if n < 65536 else
                                bytes([0x80 | 127]) + struct.pack(">Q", n))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _receive(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(n)
            opcode = b0 & 0x0F
            if opcode == 8:
                raise AssertionError("the remote inspector closed the socket")
            if opcode in (0, 1, 2):
                message += payload
                if b0 & 0x80:
                    return json.loads(message)

    # --- the inspector's protocol -------------------------------------------------------------

    def _page_target(self):
        while self.target is None:
            m = self._receive()
            if m.get("method") == "Target.targetCreated" and m["params"]["targetInfo"].get("type") == "page":
                self.target = m["params"]["targetInfo"]["targetId"]
        return self.target

    def _call(self, method, params):
        target = self._page_target()
        self.next_id += 1
        inner = self.next_id
        self._send(json.dumps({"id": inner, "method": "Target.sendMessageToTarget",
                               "params": {"targetId": target,
                                          "message": json.dumps({"id": inner, "method": method, "params": params})}}))
        while True:
            m = self._receive()
            if m.get("method") == "Target.dispatchMessageFromTarget":
                reply = json.loads(m["params"]["message"])
                if reply.get("id") == inner:
                    if "error" in reply:
                        raise AssertionError(f"{method}: {reply['error']}")
                    return reply["result"]

    def evaluate(self, expression):
        """The JSON value of `expression` in the page."""
        result = self._call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if result.get("wasThrown"):
            raise AssertionError(f"the page threw: {result['result']}")
        return result["result"].get("value")

    def call_bridge(self, command, args, timeout=120):
        """Invokes a command through the page's bridge, as the interface does, and gives its
        answer; a rejection raises with its text."""
        slot = f"__windowTestCall{self.next_id + 1}"
        self.evaluate(f"window.{slot} = null; window.__SORVEL_IPC__.invoke({json.dumps(command)}, {json.dumps(args)})"
                      f".then(v => window.{slot} = {{ ok: v ?? null }}, e => window.{slot} = {{ err: String(e) }}); 0")
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            done = self.evaluate(f"window.{slot}")
            if done is not None:
                if "err" in done:
                    raise AssertionError(f"{command} rejected: {done['err']}")
                return done["ok"]
            time.sleep(0.1)
        raise AssertionError(f"{command} did not answer in {timeout} s")

    def close(self):
        self.sock.close()
