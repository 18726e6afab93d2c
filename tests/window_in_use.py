#!/usr/bin/python3
"""The real window while it is used: the window flow's first steps make a vault; its settings then
put the screen lock and the key lock at one minute, the autosave at two seconds, and keep the
local API on, with a Secrets client. Started again (and with it the API), the vault is unlocked
and a word is typed into a new page every 2 s for 150 s: neither lock comes, and every word is in
the page file. The API's port is held by the program alone, not by the web view's processes;
turned off in Settings › Integrations nothing listens on it any more, turned on again it answers
200. Then the browser extension's pairing is opened, Escape closes the dialog, and one close
request of the window manager ends the program with status 0. Screenshots of each step go to the
output folder. The window is opened to WebKit's remote inspector to click the settings' controls.

Usage: window_in_use.py SORVEL_EXE OUT_DIR
"""

import json
import os
import re
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import window_approval  # noqa: E402
import window_close  # noqa: E402
import window_flow  # noqa: E402
import webkit_inspector  # noqa: E402

TYPING_SECONDS = 150


def click_js(text, selector="button"):
    """Script that clicks the first element matching `selector` whose text is `text`."""
    return (f"(() => {{ const e = [...document.querySelectorAll({json.dumps(selector)})]"
            f".find(b => b.textContent.trim() === {json.dumps(text)}); if (e) e.click(); return !!e; }})()")


class InUseFlow(window_close.CloseFlow):
    def listeners(self):
        """The processes that hold the API's port open for listening, by name, from `ss -ltnp`."""
        out = subprocess.run(["ss", "-Hltnp", f"sport = :{self.port}"], capture_output=True, text=True,
                             timeout=30).stdout
        return sorted(set(re.findall(r'\("([^"]+)",pid=\d+', out))), out.strip() != ""

    def run(self):
        self.create_vault()
        self.end_program()
        self.internal = next(self.vault.glob(".*/config.json")).parent
        cfg = json.loads((self.internal / "config.json").read_text())
        self.port = window_approval.free_port()
        cfg.update({"auto_lock_minutes": 1, "key_lock_minutes": 1, "auto_save_delay_ms": 2000,
                    "local_api_enabled": True, "local_api_port": self.port})
        (self.internal / "config.json").write_text(json.dumps(cfg, indent=2))
        window_approval.register_client(self.internal)
        address = f"127.0.0.1:{window_approval.free_port()}"
        os.environ["WEBKIT_INSPECTOR_HTTP_SERVER"] = address

        self.start()
        inspector = webkit_inspector.Inspector(address)
        self.unlock_at_gate()
        self.wait("the local API", lambda: self.answer(self.curl("/api/status"))[0] == 200)
        page = self.new_page()

        # A word every 2 s, for longer than both locks' minute and their 30 s look.
        words = []
        end = time.monotonic() + TYPING_SECONDS
        while time.monotonic() < end:
            words.append(f"w{len(words):03d}")
            self.type(words[-1] + " ")
            time.sleep(2)
            assert inspector.evaluate("!!document.querySelector('.sidebar')"), \
                f"the workspace went away while typing, after {words[-1]}"
        log = self.this_run_log()
        for line in ("Backend auto-lock", "Key lock: zeroing"):
            assert line not in log, f"a lock came while typing: {line}"
        self.wait("every word in the page file", lambda: all(w in page.read_text() for w in words), timeout=30)
        self.shot("typed-for-150-s")

        # The port is the program's own: the web view's processes hold no copy of it.
        names, _ = self.listeners()
        assert names == ["sorvel"], f"the API's port is held by {names}"
        self.key("ctrl+comma")
        self.wait("the settings", lambda: inspector.evaluate(click_js("Integrations")))
        self.wait("the API switch", lambda: inspector.evaluate(
            "!!document.querySelector('.settings input[type=checkbox]')"))
        toggle = click_js("Enable Local API", ".settings label.check")
        assert inspector.evaluate(toggle)
        self.wait("nothing listening on the port", lambda: not self.listeners()[1])
        self.shot("api-off")
        assert inspector.evaluate(toggle)
        self.wait("the local API again", lambda: self.answer(self.curl("/api/status"))[0] == 200)
        self.shot("api-on-again")

        # The pairing opened and the dialog closed: the close that follows is not lost.
        self.wait("the pairing", lambda: inspector.evaluate(click_js("Pair browser extension")))
        self.wait("the pairing window", lambda: inspector.evaluate(
            "document.body.innerText.includes('choose Connect')"))
        self.shot("pairing")
        self.key("Escape")
        self.wait("the settings closed", lambda: not inspector.evaluate("!!document.querySelector('.settings')"))
        inspector.close()
        self.close_window()
        self.ends_cleanly("the first close after the pairing")


if __name__ == "__main__":
    sys.exit(window_flow.main(InUseFlow, __doc__, ("xdotool", "curl", "ss")))
