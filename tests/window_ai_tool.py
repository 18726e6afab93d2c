#!/usr/bin/python3
"""The AI-tool connection that the first-run wizard makes, across a restart, in the real window.
The window flow's first steps make a vault; the program is ended and the vault's settings ask for
the wizard again (a vault whose setup was never finished) with the local API on a free port. The
program starts, the vault is unlocked, and the wizard is walked to its AI step: "Connect" shows
the snippet for the tool's configuration, copied with "Copy"; the wizard is finished. The
settings then have `local_api_enabled` on. The program is ended and started again, the vault
unlocked, and the official MCP client starts `sorvel --mcp` as the snippet says, whose tool call
is answered through the local API. Screenshots of each step go to the output folder. The window
is opened to WebKit's remote inspector to find where the wizard's controls are drawn; the clicks
go through the X server.

Usage: window_ai_tool.py SORVEL_EXE OUT_DIR
"""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import window_approval  # noqa: E402
import window_flow  # noqa: E402
import window_integrations  # noqa: E402
import webkit_inspector  # noqa: E402

MCP_CLIENT = Path(__file__).resolve().parent / "npm" / "mcp_client.mjs"

# The centre of the first control of that kind whose text is `text`, brought into view; null
# while there is none.
FIND = """(() => {{
  const el = [...document.querySelectorAll({kind})].find((e) => e.textContent.trim().startsWith({text}));
  if (!el) return null;
  el.scrollIntoView({{ block: 'nearest' }});
  const r = el.getBoundingClientRect();
  return r.width > 0 ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;
}})()"""


class AiToolFlow(window_integrations.IntegrationsFlow):
    def where(self, text, kind="button"):
        return self.inspector.evaluate(FIND.format(kind=json.dumps(kind), text=json.dumps(text)))

    def press_control(self, text, kind="button"):
        """Waits for the control to be drawn, then clicks it."""
        at = []
        self.wait(f"the control {text!r}", lambda: at.append(self.where(text, kind)) or at[-1] is not None)
        self.click(*at[-1])

    def heading(self, text):
        self.wait(f"the heading {text!r}", lambda: self.inspector.evaluate(
            f"[...document.querySelectorAll('h1')].some((h) => h.textContent === {json.dumps(text)})"))

    def start_inspected(self):
        self.start()
        self.inspector = webkit_inspector.Inspector(self.address)

    def run(self):
        self.address = f"127.0.0.1:{window_approval.free_port()}"
        os.environ["WEBKIT_INSPECTOR_HTTP_SERVER"] = self.address
        self.create_vault()
        self.end_program()
        internal = next(self.vault.glob(".*/config.json")).parent
        cfg = json.loads((internal / "config.json").read_text())
        self.port = window_approval.free_port()
        cfg.update({"setup_version_seen": 0, "local_api_port": self.port})
        (internal / "config.json").write_text(json.dumps(cfg, indent=2))

        self.start_inspected()
        self.wait("the gate", lambda: self.colour_at(96, 104, "accent"), timeout=120)
        self.type(window_flow.PASSWORD)
        self.key("Return")
        self.heading("Welcome to Sorvel")
        self.shot("wizard-again")
        self.press_control("Get started")
        self.heading("What will you use Sorvel for?")
        self.press_control("Passwords and logins", "label")
        self.press_control("AI tools", "label")
        self.shot("wizard-ai-chosen")
        self.press_control("Continue")
        self.heading("Connect an AI tool to your vault")
        self.press_control("Connect")
        self.wait("the snippet", lambda: self.inspector.evaluate("!!document.querySelector('.wizard pre')"), timeout=60)
        self.shot("wizard-connected")
        before = self.clipboard()
        self.press_control("Copy")
        self.wait("the snippet on the clipboard", lambda: (t := self.clipboard()) != before and t.startswith('{'),
                  timeout=20)
        # Valid JSON as copied: the whole file's "mcpServers" with the entry.
        entry = json.loads(self.clipboard())["mcpServers"]["sorvel"]
        assert entry["args"] == ["--mcp"] and entry["env"].get("SORVEL_API_PORT") == str(self.port), entry
        self.press_control("Continue")
        self.heading("You are ready to go")
        self.shot("wizard-done")
        self.press_control("Start using Sorvel")
        self.wait("setup_version_seen in the settings", lambda: (self.settings().get("setup_version_seen") or 0) >= 1)
        assert self.settings().get("local_api_enabled") is True, \
            f"the wizard left the local API off in the settings: {self.settings().get('local_api_enabled')}"
        self.inspector.close()
        self.end_program()

        # A new start: the API listens again, as the settings say; the tool's calls reach the vault.
        self.start()
        self.unlock_at_gate()
        self.shot("unlocked-after-restart")
        env = dict(os.environ, **entry["env"])
        plan = {"calls": [{"name": "list_folders", "arguments": {}}]}
        run = subprocess.run([shutil.which("node"), str(MCP_CLIENT), entry["command"], json.dumps(plan)], env=env,
                             capture_output=True, text=True, timeout=120)
        report = json.loads(run.stdout or "{}")
        assert "fatal" not in report and report.get("calls"), (run.stdout, run.stderr)
        call = report["calls"][0]
        text = " ".join(c.get("text", "") for c in call.get("content", []))
        assert not call.get("isError") and "general" in text, f"the tool call failed: {call}"


if __name__ == "__main__":
    if not (MCP_CLIENT.parent / "node_modules" / "@modelcontextprotocol" / "sdk").is_dir():
        # The test set-up installs the client under CI, where a skip would hide a run that never happened.
        print("failed: needs the MCP client in tests/npm (CI=true)" if os.environ.get("CI") == "true" else
              "skipped: needs the MCP client in tests/npm")
        sys.exit(1 if os.environ.get("CI") == "true" else 77)
    sys.exit(window_flow.main(AiToolFlow, __doc__, ("xdotool", "xclip", "node")))
