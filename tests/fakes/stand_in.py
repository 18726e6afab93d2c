"""Starts one of the local stand-ins of the hosted services (the scripts beside this file) for a
real-window test: /usr/bin/python3 on a free loopback port, ended when its standard input closes."""

import json
import subprocess
import urllib.request


class ScriptStandIn:
    def __init__(self, script, *args):
        self.proc = subprocess.Popen(["/usr/bin/python3", str(script), *args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            raise AssertionError(f"the stand-in {script} did not start: {line!r}")
        self.origin = f"http://127.0.0.1:{int(line.split()[1])}"

    def call(self, path, body=None):
        """A test route: its JSON answer; with a body, sent as a POST."""
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.origin + path, data=data, method="GET" if data is None else "POST",
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=60) as r:
            return json.loads(r.read() or b"null")

    def state(self):
        return self.call("/__test__/state")

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
