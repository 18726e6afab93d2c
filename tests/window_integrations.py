#!/usr/bin/python3
"""Settings › Integrations in the real window: the window flow makes a vault; the program starts
again with the local API on a free port, the vault is unlocked, and in Settings › Integrations the
local API is turned on, a Secrets token is created and copied, the curl snippet (copied from the
panel, the token put in) answers 200 with the real curl, and "Refresh" shows the request in the
activity table. A page holding an SSH key is written through the API; the SSH agent is turned on
and `ssh-add -l`, pointed at the agent by the panel's snippet, lists the key. Revoking the token
makes curl answer 401. Screenshots of each step go to the output folder.

Usage: window_integrations.py SORVEL_EXE OUT_DIR
"""

import json
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import window_approval  # noqa: E402
import window_flow  # noqa: E402

# Where the parts of the dialog stand at the window's first size (1200 x 800).
NAV_INTEGRATIONS = (330, 239)
NAV = (250, 90, 420, 560)  # the dialog's navigation, whose chosen section has an accent border
API_SWITCH = (457, 181)
PORT_FIELD = (600, 247)
PORT_BOX = (440, 225, 760, 270)  # the Port field with the outline it takes with the focus
CONTENT = (700, 400)  # a point over the panel's scrolling area
PANEL = (432, 62, 936, 736)  # the panel and the dialog's foot, inside the dialog's rounded edge
# The panel's heading and first lines, above the switch, short of the overlay scroll bar at the
# right edge, which shows for a moment whenever the panel's height changes (as when it opens).
PANEL_TOP = (440, 70, 900, 165)

# Tab presses from the Port field to each control, past "Pair browser extension" and one "Revoke"
# a listed client (a new vault lists the tokens its creation wrote into its settings), the new
# client last; the token box with its "Copy" stands after "Create", which is disabled (and so
# passed over) while the name field is empty, as it is once a token was made. The SSH line's
# "Copy" is there only while the agent listens.
AFTER_CREATE = ["copy token", "rate", "ssh switch", "copy ssh", "mode", "create key", "claude code",
                "claude desktop", "cursor", "gemini", "copy curl", "filter", "refresh"]


class IntegrationsFlow(window_approval.ApprovalFlow):
    agent_listening = False

    def clipboard(self):
        return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                              timeout=10).stdout

    def copied(self, what, check):
        """Presses the focused Copy button and waits for the clipboard to hold what it copies."""
        before = self.clipboard()
        self.key("Return")
        self.wait(what, lambda: (t := self.clipboard()) != before and check(t), timeout=20)
        return self.clipboard()

    @staticmethod
    def matches(pixel, kind):
        r, g, b = pixel[:3]
        if kind == "danger":  # the red of a button that does what cannot be undone
            return r > 200 and 80 < g < 135 and 80 < b < 135
        if kind == "success":  # the green of "Listening"
            return r < 130 and g > 160 and 100 < b < 170
        return window_flow.Flow.matches(pixel, kind)

    def panel(self):
        return self.grab().crop(PANEL).tobytes()

    def press(self, what, *keys):
        """Presses keys and waits for the panel to paint what they change (the focus ring moved
        to the next control, a part scrolled into view, a confirmation shown)."""
        before = self.panel()
        self.xdo("key", *keys)
        self.wait(what, lambda: self.panel() != before, timeout=30)

    def settled(self, what, quiet=0.5):
        """Waits for the panel to stay unchanged for a moment: the answer a step waits for has
        been painted. A caret blinking in a focused field stays still longer than that while
        it is shown."""
        last, since = self.panel(), time.monotonic()

        def still():
            nonlocal last, since
            now = self.panel()
            if now != last:
                last, since = now, time.monotonic()
            return time.monotonic() - since >= quiet
        self.wait(what, still, timeout=60)

    def focus_port(self):
        """Scrolls the panel to its top and clicks the Port field once it is there."""
        self.xdo("mousemove", str(CONTENT[0]), str(CONTENT[1]))
        self.xdo("click", "--repeat", "120", "--delay", "5", "4")
        self.wait("the panel's top", lambda: self.colour_in(NAV, "accent") and self.port_at_top())
        self.click(*PORT_FIELD)
        self.wait("the focus in the Port field", lambda: self.colour_in(PORT_BOX, "focus"))

    def panel_top(self):
        return self.grab().crop(PANEL_TOP).tobytes()

    def port_at_top(self):
        """The panel at its top: its heading and first lines as they stood when it opened."""
        return self.panel_top() == self.top

    def focus_from_port(self, name):
        """Scrolls the panel to its top, clicks the Port field and tabs to the named control,
        each press waited for on the screen."""
        self.focus_port()
        k = len(self.clients())
        order = [c for c in AFTER_CREATE if c != "copy ssh" or self.agent_listening]
        presses = {"revoke": k + 1, "name": k + 2}.get(name) or k + 5 + order.index(name)
        for i in range(presses):
            self.press(f"Tab {i + 1} of {presses} towards {name}", "Tab")

    def clients(self):
        path = self.internal / "clients.json"
        try:
            return json.loads(path.read_text()).get("clients", [])
        except (OSError, ValueError):
            return []

    def api(self, token, path, method="GET", body=None):
        cmd = ["curl", "-s", "-o", "-", "-w", "\n%{http_code}", "-X", method,
               "-H", f"Authorization: Bearer {token}", f"http://127.0.0.1:{self.port}{path}"]
        if body is not None:
            cmd += ["-H", "Content-Type: application/json", "--data-binary", json.dumps(body)]
        return self.answer(subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True))

    def run(self):
        window_flow.Flow.run(self)  # a fresh vault, locked at the end
        self.end_program()
        self.internal = next(self.vault.glob(".*/config.json")).parent
        cfg = json.loads((self.internal / "config.json").read_text())
        self.port = window_approval.free_port()
        cfg.update({"local_api_enabled": False, "local_api_port": self.port})
        (self.internal / "config.json").write_text(json.dumps(cfg, indent=2))

        self.start()
        self.unlock_at_gate()
        self.key("ctrl+comma")
        # The dialog open on General: the accent border of the chosen section in its navigation.
        self.wait("the settings dialog", lambda: self.colour_in(NAV, "accent"))
        self.settled("the settings dialog drawn")
        self.shot("settings")
        general = self.panel()
        self.click(*NAV_INTEGRATIONS)
        self.wait("the Integrations section", lambda: self.colour_in(
            (NAV[0], NAV_INTEGRATIONS[1] - 16, NAV[2], NAV_INTEGRATIONS[1] + 16), "accent") and self.panel() != general)
        self.settled("the Integrations panel drawn")
        self.top = self.panel_top()
        self.shot("integrations")

        # The local API: off until the switch, then answering (401 without a token).
        self.click(*API_SWITCH)
        self.wait("the local API", lambda: self.api("none", "/api/status")[0] == 401, timeout=60)
        self.settled("the switch on")
        self.shot("local-api-on")

        # A Secrets token: name, scope by its first letter, Create; then Copy.
        self.focus_port()
        presses = len(self.clients()) + 2
        for i in range(presses):
            self.press(f"Tab {i + 1} of {presses} towards the client name", "Tab")
        self.type("Window test")
        self.press("the scope field", "Tab")
        self.type("s")
        self.press("the namespaces field", "Tab")
        self.press("the Create button", "Tab")
        # "Creating...", then the new row in the list and the token box below the form.
        self.press("the client created", "Return")
        self.wait("the new client", lambda: any(c["name"] == "Window test" for c in self.clients()))
        client = next(c for c in self.clients() if c["name"] == "Window test")
        assert client["scope"] == "Secrets", client
        self.settled("the token box drawn")
        self.shot("token-created")
        self.focus_from_port("copy token")
        token = self.copied("the token on the clipboard", lambda t: t.startswith("srvs_")).strip()
        self.shot("token-copied")

        # The curl snippet as the panel gives it, with the token put in.
        self.focus_from_port("copy curl")
        snippet = self.copied("the curl snippet", lambda t: t.startswith("curl "))
        assert snippet == f'curl http://127.0.0.1:{self.port}/api/status \\\n  -H "Authorization: Bearer <token>"', snippet
        run = subprocess.run(["bash", "-c", snippet.replace("<token>", token) + " -s -o /dev/null -w '%{http_code}'"],
                             capture_output=True, text=True, timeout=60)
        assert run.stdout == "200", (run.stdout, run.stderr)
        # A line that reads no secret may be written a moment after its reply.
        def logged():
            entries = []
            for f in self.internal.glob("**/access-*.jsonl"):
                for line in f.read_text().splitlines():
                    try:
                        entries.append(json.loads(line))
                    except ValueError:  # a line being written
                        pass
            return entries
        self.wait("the request's access-log line",
                  lambda: any(e["client_name"] == "Window test" and e["target"] == "/api/status" and e["status"] == 200
                              for e in logged()))
        self.focus_from_port("refresh")
        self.xdo("key", "Return")
        # To the field below the table, which brings the table into view; the focus outline
        # there, then the panel still once the log's rows are drawn.
        self.press("the table in view", "Tab")
        self.wait("the focus below the table", lambda: self.colour_in(PANEL, "focus"))
        self.settled("the refreshed activity table")
        self.shot("activity")

        # An SSH key on a page tagged ssh-key, written through the API (the blocks sealed there).
        keydir = Path(tempfile.mkdtemp(prefix="sorvel-window-key-"))
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "window", "-f", str(keydir / "id")],
                       check=True)
        # One line: the agent strips the armour's white space itself.
        body = re.sub(r"\s+", "", (keydir / "id").read_text())
        fingerprint = subprocess.run(["ssh-keygen", "-lf", str(keydir / "id.pub")], capture_output=True, text=True,
                                     check=True).stdout.split()[1]
        status, answer = self.api(token, "/api/pages", "POST", {
            "title": "Deploy key", "folder": "general", "tags": ["ssh-key"],
            "content": f":::secret[Deploy key]\nprivate_key: {body}\n:::\n"})
        assert status == 201, (status, answer)

        self.focus_from_port("ssh switch")
        self.xdo("key", "space")
        # "Listening" beside the switch, in green.
        self.wait("the agent listening", lambda: self.colour_in(PANEL, "success"), timeout=60)
        self.agent_listening = True
        self.focus_from_port("copy ssh")
        line = self.copied("the SSH snippet", lambda t: t.startswith("export SSH_AUTH_SOCK="))
        socket_path = re.fullmatch(r'export SSH_AUTH_SOCK="(.*)"', line.strip()).group(1)
        self.wait("the agent's socket", lambda: Path(socket_path).is_socket())
        self.shot("ssh-agent-on")
        env = dict(os.environ, SSH_AUTH_SOCK=socket_path)
        listed = subprocess.run(["ssh-add", "-l"], env=env, capture_output=True, text=True, timeout=60)
        assert fingerprint in listed.stdout, (listed.stdout, listed.stderr)

        # Revoke: the confirmation takes the focus on its Cancel; Confirm revoke stands before it.
        self.focus_from_port("revoke")
        self.xdo("key", "Return")
        self.wait("the confirmation", lambda: self.colour_in(PANEL, "danger"))
        self.settled("the confirmation drawn")
        self.shot("revoke-asked")
        self.press("the focus on Confirm revoke", "shift+Tab")
        self.xdo("key", "Return")
        self.wait("the client gone", lambda: not any(c["name"] == "Window test" for c in self.clients()))
        self.wait("the confirmation gone", lambda: not self.colour_in(PANEL, "danger"))
        self.settled("the list without the client")
        self.shot("revoked")
        assert self.api(token, "/api/status")[0] == 401


if __name__ == "__main__":
    sys.exit(window_flow.main(IntegrationsFlow, __doc__, ("xdotool", "xclip", "curl", "ssh-add", "ssh-keygen")))
