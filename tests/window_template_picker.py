#!/usr/bin/python3
"""The secret-block template picker in the real window, used by keyboard alone. The window flow's
first steps make a vault; a new page gets two lines and is saved; with the cursor at the end of
its first line, Mod+Shift+S opens the picker, and the keys that follow are the picker's: Tab to
the "Wi-Fi Network" tile, Return, the network's name and password typed into the form, Return to
insert; then a line is typed at once. On disk the page keeps its first line, the block is sealed
with no value in the clear, the typed line stands on its own line after the block's closing
line, and no commit of the history holds the password. Screenshots of each step go to the output
folder. The window is opened to WebKit's remote inspector only to see when the picker and its
form are shown.

Usage: window_template_picker.py SORVEL_EXE OUT_DIR
"""

import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import window_approval  # noqa: E402
import window_flow  # noqa: E402
import webkit_inspector  # noqa: E402

NETWORK = "HomeNet"
SECRET = "Sup3r-Secret-WiFi"
FIRST, SECOND = "Wi-Fi at home", "Router in the hall"
PICKER = "document.querySelector('[aria-labelledby=\"picker-title\"]')"


class PickerFlow(window_approval.ApprovalFlow):
    def history(self):
        return subprocess.run(["git", "-C", str(self.vault), "log", "--all", "-p"], capture_output=True, text=True,
                              timeout=60).stdout

    def run(self):
        address = f"127.0.0.1:{window_approval.free_port()}"
        os.environ["WEBKIT_INSPECTOR_HTTP_SERVER"] = address
        self.create_vault()
        inspector = webkit_inspector.Inspector(address)
        shown = lambda what: bool(inspector.evaluate(what))  # noqa: E731

        # "+ New" in the sidebar's tool row; two lines, saved.
        self.click(131, 148)
        self.wait("a new page file", lambda: len(self.pages_in("general")) == 1)
        page = self.pages_in("general")[0]
        self.wait("the page's editor", lambda: self.colour_in((700, 5, 1000, 45), "accent"))
        self.click(500, 200)
        self.type(FIRST)
        self.key("Return")
        self.type(SECOND)
        self.key("ctrl+s")
        self.wait("the saved page", lambda: SECOND in page.read_text())
        before = page.read_text()
        self.key("Up", "End")

        self.key("ctrl+shift+s")
        self.wait("the picker's tiles", lambda: shown(f"{PICKER}?.querySelectorAll('.template-card').length === 14"))
        self.shot("picker")
        for _ in range(10):  # the eleventh tile
            self.key("Tab")
        self.key("Return")
        self.wait("the Wi-Fi form", lambda: shown(f"{PICKER}?.querySelector('input')?.value === 'Wi-Fi Network'"))
        self.key("Tab")
        self.type(NETWORK)
        self.key("Tab")
        self.type(SECRET)
        self.shot("picker-form")
        self.key("Return")
        self.wait("the picker to close", lambda: not shown(f"!!{PICKER}"))
        self.type("After the block")
        self.key("ctrl+s")
        self.wait("the page saved with the typed line", lambda: "After the block" in page.read_text(), timeout=30)
        self.shot("page-saved")
        text = page.read_text()
        body = text.split("\n---\n", 1)[1].lstrip("\n")
        assert before.split("\n---\n", 1)[1].lstrip("\n").startswith(FIRST + "\n"), before
        assert SECRET not in text and NETWORK not in text, f"a value reached the disk in the clear:\n{text}"
        lines = body.split("\n")
        assert lines[0] == FIRST, f"the page's first line changed:\n{text}"
        assert lines[1] == ":::secret[Wi-Fi Network]" and lines[2].startswith("enc:v1:") and lines[3] == ":::", text
        assert lines[4] == "After the block" and lines[5] == SECOND, f"the typed line is not on a line of its own:\n{text}"
        # The batched commit lands some seconds later; it holds the sealed block only.
        self.wait("the commit of the page", lambda: "After the block" in self.history(), timeout=60)
        assert SECRET not in self.history(), "a commit holds the password in the clear"
        inspector.close()


if __name__ == "__main__":
    sys.exit(window_flow.main(PickerFlow, __doc__, ("xdotool", "git")))
