#!/usr/bin/python3
"""The approval of a secret read in the real window: the window flow makes a vault with a page
holding a secret block; the program is ended, the vault's settings enable the local API and ask
for approval of secret reads, and a Secrets client is registered. The program starts again (and
with it the API), the vault is unlocked at the gate, and a request of that client that reads a
secret (a browser login on the page) shows the secret-access prompt; "Approve" lets it through
to its route, "Deny" answers 403. Screenshots of each step go to the output folder.

Usage: window_approval.py SORVEL_EXE OUT_DIR
"""

import hashlib
import json
import os
import secrets
import signal
import socket
import subprocess
import sys
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import window_flow  # noqa: E402

TOKEN = "srvs_" + secrets.token_hex(32)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def register_client(internal):
    """Registers a Secrets client holding TOKEN in the vault's internal folder, as the program
    keeps it, while the program is stopped."""
    client = {"id": "6f1c0a52-7d7e-4b8e-9a44-0c3c2f0e9b11", "name": "Window test", "scope": "Secrets",
              "token_hash": hashlib.sha256(TOKEN.encode()).hexdigest(), "hint": "srvs_…" + TOKEN[-4:],
              "created_at": "2025-01-01T00:00:00Z", "namespaces": []}
    (internal / "clients.json").write_text(json.dumps({"version": 0, "clients": [client]}, indent=2))


class ApprovalFlow(window_flow.Flow):
    def curl(self, path, method="GET", body=None):
        cmd = ["curl", "-s", "-o", "-", "-w", "\n%{http_code}", "-X", method,
               "-H", f"Authorization: Bearer {TOKEN}", f"http://127.0.0.1:{self.port}{path}"]
        if body is not None:
            cmd += ["-H", "Content-Type: application/json", "--data-binary", body]
        return subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)

    @staticmethod
    def answer(proc):
        out, _ = proc.communicate(timeout=60)
        body, _, status = out.rpartition("\n")
        return int(status), body

    # Where the prompt's dialog puts its buttons, below its texts, whose height varies.
    PROMPT_FOOT = (600, 400, 860, 700)

    def lit_centre(self, box, least):
        """The centre of the pixels of the box lit in the accent colour (a primary button), when
        at least `least` are lit; none otherwise."""
        return self.lit(box, "accent", least)

    def approve_button(self):
        """The centre of the prompt's primary button at the foot of its dialog; none while no
        prompt is shown. Only rows and columns that cross a filled area count, so an accent
        glyph elsewhere in the box (a toast, a link behind the dialog) cannot pull the click
        off the button."""
        left, top, right, bottom = self.PROMPT_FOOT
        area = self.grab().crop(self.PROMPT_FOOT)
        width = right - left
        cols, rows = {}, {}
        for i, p in enumerate(area.getdata()):
            if self.matches(p, "accent"):
                cols[i % width] = cols.get(i % width, 0) + 1
                rows[i // width] = rows.get(i // width, 0) + 1
        xs = [x for x, n in cols.items() if n >= 15]  # a button is some 35 px high
        ys = [y for y, n in rows.items() if n >= 40]  # and some 100 px wide
        if len(xs) < 40 or len(ys) < 15:
            return None
        return left + (min(xs) + max(xs)) // 2, top + (min(ys) + max(ys)) // 2

    def unlock_at_gate(self):
        """Types the password at the gate and waits for the workspace."""
        self.wait("the gate", lambda: self.colour_at(96, 104, "accent"), timeout=120)
        self.type(window_flow.PASSWORD)
        self.key("Return")
        # The gate's logo gone, and the count of secrets beside the sidebar's tabs.
        self.wait("the workspace", lambda: not self.colour_at(96, 104, "accent")
                  and self.colour_in((80, 55, 220, 85), "accent"), timeout=120)

    def prompt_shown(self):
        # The same place in two grabs: a dialog still fading or sliding in is not clicked yet.
        first = self.approve_button()
        if first is None:
            return False
        time.sleep(0.2)
        self.approve_at = self.approve_button()
        return self.approve_at == first

    def answer_prompt(self, where, asked_at):
        """Clicks a button of the prompt until the prompt is gone (a click a busy window let
        pass is given again); answers how long after the request the prompt went."""
        for _ in range(3):
            self.click(*where())
            if self.holds_within("the prompt to close", lambda: self.approve_button() is None, 5):
                return time.monotonic() - asked_at
            self.shot("prompt-still-shown")
            self.prompt_shown()  # where the button is now
        raise AssertionError("the prompt stayed after three clicks on its button")

    def end_program(self):
        os.killpg(self.app.pid, signal.SIGTERM)
        try:
            self.app.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.app.pid, signal.SIGKILL)
            self.app.wait()
        self.log.close()

    def run(self):
        super().run()  # a vault with a page holding a secret block
        self.end_program()
        internal = next(self.vault.glob(".*/config.json")).parent
        cfg = json.loads((internal / "config.json").read_text())
        self.port = free_port()
        cfg.update({"local_api_enabled": True, "local_api_port": self.port, "secret_access_mode": "approve"})
        (internal / "config.json").write_text(json.dumps(cfg, indent=2))
        register_client(internal)

        # The start-up starts the local API, as the settings now ask; the gate opens the vault.
        self.start()
        self.wait("the gate", lambda: self.colour_at(96, 104, "accent"), timeout=120)
        self.wait("the local API", lambda: self.answer(self.curl("/api/status"))[0] == 401, timeout=60)
        self.type(window_flow.PASSWORD)
        self.key("Return")
        self.wait("the open vault", lambda: self.answer(self.curl("/api/status"))[0] == 200, timeout=60)
        time.sleep(1)
        self.shot("unlocked-with-api")
        page = self.pages_in("general")[0].relative_to(self.vault).as_posix()
        target = "/api/browser/login/" + urllib.parse.quote(page, safe="")

        # The program waits 30 s for an answer: on a loaded machine the prompt can paint so late
        # that the click comes after it gave up. Such a round proves nothing; ask once more.
        for attempt in range(2):
            asked_at = time.monotonic()
            asked = self.curl(target, "POST", "{}")
            self.wait("the secret-access prompt", self.prompt_shown, timeout=30)
            self.shot("prompt")
            answered_after = self.answer_prompt(lambda: self.approve_at, asked_at)
            status, body = self.answer(asked)
            if status != 403 or answered_after < 20:
                break
            print(f"the approval came {answered_after:.1f} s after the request; asking again", flush=True)
        # Approved: the request reached its route, which finds no browser extension connected.
        assert status == 409, (status, body, self.approve_at, answered_after)
        self.shot("approved")

        asked_at = time.monotonic()
        asked = self.curl(target, "POST", "{}")
        self.wait("the prompt again", self.prompt_shown, timeout=30)
        # "Deny" stands left of "Approve" on the same row.
        self.answer_prompt(lambda: (self.approve_at[0] - 88, self.approve_at[1]), asked_at)
        status, body = self.answer(asked)
        assert (status, body) == (403, "Secret access denied or timed out"), (status, body)
        self.shot("denied")


if __name__ == "__main__":
    sys.exit(window_flow.main(ApprovalFlow, __doc__, ("xdotool", "curl")))
