#!/usr/bin/python3
"""The desktop executable in a real window, driven as a person would: a fresh home, the gate
creates a vault, the first-run wizard runs from welcome to done, a page with a secret block is
written and saved, search finds it by its text but not by its secret value, the generator's
password is kept on its history page only sealed, and the vault is locked again. Input goes through the X
server (xdotool), a screenshot of every step is written to the output folder, and what each step
must leave behind is checked on disk: the vault's repository, `setup_version_seen` in its
settings, and a page whose secret value is sealed. Needs a display (the CTest test runs it under
xvfb-run and dbus-run-session).

Usage: window_flow.py SORVEL_EXE OUT_DIR
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import ImageGrab

PASSWORD = "CorrectHorseBattery42"
SECRET = "hunter2-window"
WIDTH, HEIGHT = 1200, 800  # the main window's first size, at the screen's top left

KEYSYMS = {" ": "space", ":": "colon", "[": "bracketleft", "]": "bracketright", "-": "minus",
           ".": "period", "#": "numbersign", "/": "slash", "_": "underscore", "=": "equal",
           "@": "at"}


class Flow:
    def __init__(self, exe, out):
        self.exe = exe
        self.out = Path(out)
        self.home = Path(tempfile.mkdtemp(prefix="sorvel-window-"))
        self.app = None
        self.step = 0
        self.timings = {}

    # --- the window -------------------------------------------------------------------------

    def home_env(self, **more):
        """The environment of a child of the test, the program or a peer: the test's own HOME and XDG
        folders, so nothing is written below the user's, and MORE."""
        env = dict(os.environ)
        env.update({
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_STATE_HOME": str(self.home / ".local/state"),
        })
        env.update(more)
        return env

    def start(self):
        env = self.home_env()
        env.update({
            # A virtual display has no GPU buffers to share with the web process.
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            # The process is ended from outside; a leak report at that point says nothing.
            "ASAN_OPTIONS": "detect_leaks=0",
        })
        # Every start of the program adds to one log.
        self.log = open(self.out / "sorvel.log", "ab")
        self.started = time.monotonic()
        self.app = subprocess.Popen([self.exe], env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                    start_new_session=True)

    def stop(self):
        if self.app and self.app.poll() is None:
            os.killpg(self.app.pid, signal.SIGTERM)
            try:
                self.app.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.app.pid, signal.SIGKILL)
                self.app.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    def grab(self):
        return ImageGrab.grab(xdisplay=os.environ["DISPLAY"]).crop((0, 0, WIDTH, HEIGHT))

    def shot(self, name):
        self.step += 1
        path = self.out / f"{self.step:02d}-{name}.png"
        self.grab().save(path)
        print(f"screenshot {path}", flush=True)

    def holds_within(self, what, check, timeout):
        """Whether `check()` comes to hold within `timeout` s; the program ending first fails."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.app.poll() is not None:
                raise AssertionError(f"the program ended (status {self.app.returncode}) waiting for {what}")
            if check():
                return True
            time.sleep(0.1)
        return False

    def wait(self, what, check, timeout=60):
        if not self.holds_within(what, check, timeout):
            self.shot("timeout")
            raise AssertionError(f"timed out waiting for {what}")

    def colour_at(self, x, y, kind):
        return self.matches(self.grab().getpixel((x, y)), kind)

    def colour_in(self, box, kind):
        """Whether any pixel of the box (left, top, right, bottom) has the colour: a mark that
        tells a step has painted, wherever the layout puts it within the box."""
        area = self.grab().crop(box)
        return any(self.matches(p, kind) for p in area.getdata())

    def lit(self, box, kind, least=150):
        """The centre of the pixels of that colour in the box: a painted control found wherever
        the layout puts it; None while fewer than `least` of them are painted."""
        left, top, right, bottom = box
        area = self.grab().crop(box)
        width = right - left
        found = [(i % width, i // width) for i, p in enumerate(area.getdata()) if self.matches(p, kind)]
        if len(found) < least:
            return None
        xs, ys = [x for x, _ in found], [y for _, y in found]
        return left + (min(xs) + max(xs)) // 2, top + (min(ys) + max(ys)) // 2

    def wait_lit(self, what, box, kind, least=150, timeout=60):
        """Waits for the control's pixels in the box; answers their centre."""
        at = []
        self.wait(what, lambda: at.append(self.lit(box, kind, least)) or at[-1] is not None, timeout=timeout)
        return at[-1]

    def click_lit(self, what, box, kind, least=150, timeout=60):
        """Waits for the control's pixels in the box, then clicks its centre."""
        at = self.wait_lit(what, box, kind, least, timeout)
        self.click(*at)
        return at

    @staticmethod
    def matches(pixel, kind):
        r, g, b = pixel[:3]
        if kind == "accent":  # the yellow of the logo and of primary buttons
            return r > 180 and g > 140 and b < 110
        if kind == "dim":  # a primary button that is disabled
            return 100 < r < 150 and 80 < g < 125 and b < 80
        if kind == "hit":  # the selected search result: the accent washed over the dark panel
            return r - b >= 10 and 40 < r < 100
        if kind == "focus":  # the border of the focused search field
            return 130 < r < 185 and 100 < g < 150 and b < 80
        if kind == "button":  # a plain button that is enabled
            return 52 <= r <= 64 and abs(r - g) <= 2 and 8 <= b - r <= 14
        if kind == "field":  # an input's background
            return 42 <= r <= 46 and abs(r - g) <= 1 and 9 <= b - r <= 13
        raise ValueError(kind)

    def xdo(self, *args):
        subprocess.run(["xdotool", *args], check=True)

    def click(self, x, y):
        self.xdo("mousemove", str(x), str(y), "click", "1")
        time.sleep(0.3)

    def key(self, *keys):
        self.xdo("key", *keys)
        time.sleep(0.2)

    def type(self, text):
        # One key at a time: a burst loses characters while the page re-renders.
        for c in text:
            self.xdo("key", KEYSYMS.get(c, c))
            time.sleep(0.05)

    # --- the vault on disk --------------------------------------------------------------------

    @property
    def vault(self):
        return self.home / "Sorvel"

    def settings(self):
        for cfg in self.vault.glob(".*/config.json"):
            try:
                return json.loads(cfg.read_text())
            except ValueError:
                return {}
        return {}

    def pages_in(self, folder):
        return sorted((self.vault / folder).glob("*.md"))

    def walk_wizard(self, recovery_key=True):
        """The first-run wizard from its welcome, painted, to the workspace; the recovery key's
        step shows only where the vault was made here."""
        self.shot("wizard-welcome")
        # Get started, below a list of what comes next, which is shorter without the key's step.
        self.click(*self.lit((300, 300, 700, 480), "accent"))
        if recovery_key:
            self.wait("the recovery key step", lambda: self.colour_at(923, 398, "dim"))
            self.shot("wizard-recovery-key")
            self.click(324, 356)  # I have saved my recovery key somewhere safe
            self.wait("Continue to be enabled", lambda: self.colour_at(923, 398, "accent"))
            self.click(970, 412)
        # A ticked use: its card's border.
        self.wait("the list of uses", lambda: self.colour_in((300, 200, 340, 340), "accent"))
        self.shot("wizard-uses")
        self.xdo("mousemove", "700", "500")
        for _ in range(8):
            self.xdo("click", "5")
        self.wait("the foot of the list of uses", lambda: self.colour_at(970, 741, "accent"))  # Continue
        self.click(970, 741)  # Continue, at the foot of the list of uses
        self.wait("the passwords step", lambda: self.colour_at(865, 386, "accent"))
        self.shot("wizard-passwords")
        self.click(941, 400)  # I'll do this later
        # Start using Sorvel, below the list of uses, whose lines may wrap, the last of the row
        # of buttons under it.
        start = self.wait_lit("the finish step", (300, 280, 1180, 560), "accent")
        self.shot("wizard-finish")
        self.click(*start)
        self.wait("setup_version_seen in the settings", lambda: (self.settings().get("setup_version_seen") or 0) >= 1)
        # The count of secrets beside the sidebar's tabs.
        self.wait("the workspace", lambda: self.colour_in((80, 55, 220, 85), "accent"))
        self.shot("workspace")

    # --- the steps ----------------------------------------------------------------------------

    def create_vault(self):
        """Starts the program in a fresh home, creates the vault at the gate and walks the first-run
        wizard to the workspace."""
        self.start()
        # The gate paints its logo first; the create tab is chosen for a folder with no vault.
        self.wait("the gate", lambda: self.colour_at(96, 104, "accent"), timeout=120)
        self.timings["start to gate painted"] = time.monotonic() - self.started
        self.shot("gate")

        # The password field has the focus; Show, then the confirmation follow it.
        self.type(PASSWORD)
        self.key("Tab", "Tab")
        self.type(PASSWORD)
        self.shot("gate-filled")
        created = time.monotonic()
        self.key("Return")
        self.wait("the vault's repository", lambda: (self.vault / ".git").is_dir())
        self.wait("the wizard", lambda: self.colour_at(430, 400, "accent"))
        self.timings["create to wizard painted"] = time.monotonic() - created
        self.walk_wizard()

    def run(self):
        self.create_vault()

        # "+ New" in the sidebar's tool row makes an untitled page in "general".
        self.click(131, 148)
        self.wait("a new page file", lambda: len(self.pages_in("general")) == 1)
        # The page's header with its view chosen: the chosen view's border.
        self.wait("the page's editor", lambda: self.colour_in((700, 5, 1000, 45), "accent"))
        self.click(500, 200)
        for line in ["# Bank", f":::secret[Login]", f"password: {SECRET}", ":::", "Branch on Main Street."]:
            self.type(line)
            self.key("Return")
        time.sleep(0.5)
        self.shot("page-written")
        self.key("ctrl+s")
        page = self.pages_in("general")[0]
        self.wait("the saved page", lambda: "Branch on Main Street." in page.read_text())
        text = page.read_text()
        assert SECRET not in text, f"the secret value reached the disk in the clear:\n{text}"
        assert ":::secret[Login]\nenc:v1:" in text, f"the block is not sealed:\n{text}"
        self.shot("page-saved")

        # The first result row of the search panel, left of the preview of the selected hit.
        hit_row = (500, 220)
        self.key("ctrl+k")
        # The border of the focused search field, at its right end.
        self.wait("the search panel", lambda: self.colour_in((960, 60, 1040, 130), "focus"))
        assert not self.colour_at(*hit_row, "hit"), "the search panel opened with a result"
        self.type("Branch")
        typed = time.monotonic()
        self.wait("the page among the search results", lambda: self.colour_at(*hit_row, "hit"))
        self.timings["search typed to result painted"] = time.monotonic() - typed
        self.shot("search")
        # The list stays until the next answer replaces it, so its going shows that the index,
        # which has the page's text, has no word of the sealed value.
        self.type(" " + SECRET.split("-")[0])
        self.wait("the search for the secret value to come back empty",
                  lambda: not self.colour_at(*hit_row, "hit"))
        self.shot("search-secret-value")
        self.key("Escape")

        # Mod+G: the generator shows a password; kept on screen, it is recorded on this month's
        # history page, whose block the program seals like any other.
        self.key("ctrl+g")
        history = self.vault / "Generated password history"
        self.wait("the generated password's history page",
                  lambda: any(":::secret[no site" in p.read_text() for p in history.glob("*.md")))
        self.shot("generator")
        text = next(p for p in history.glob("*.md")).read_text()
        assert "\npassword:" not in text, f"a generated value reached the disk in the clear:\n{text}"
        assert "]\nenc:v1:" in text, f"the history block is not sealed:\n{text}"
        self.key("Escape")

        self.key("ctrl+shift+l")
        # Locked: the gate's logo and the single unlock form again.
        self.wait("the lock screen", lambda: self.colour_at(96, 104, "accent") and self.colour_at(680, 441, "dim"))
        self.shot("locked")


def main(flow_class=Flow, doc=__doc__, tools=("xdotool",)):
    """Runs one flow from the command line (SORVEL_EXE OUT_DIR): 0 passed, 1 failed, 77 skipped
    for want of a display or one of the tools."""
    if len(sys.argv) != 3:
        print(doc)
        return 2
    missing = [t for t in tools if shutil.which(t) is None]
    if not os.environ.get("DISPLAY") or missing:
        needs = "an X display and " + ", ".join(tools)
        # The test set-up installs them under CI, where a skip would hide a run that never happened.
        if os.environ.get("CI") == "true":
            print(f"failed: needs {needs} (CI=true: the test set-up installs every peer)")
            return 1
        print(f"skipped: needs {needs}")
        return 77
    out = Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    for old in [*out.glob("*.png"), *out.glob("sorvel.log")]:
        old.unlink()
    flow = flow_class(sys.argv[1], out)
    try:
        flow.run()
    except BaseException:
        # The program's last words say why a step never came, where the screenshots are gone.
        if getattr(flow, "log", None):
            flow.log.flush()
        log = out / "sorvel.log"
        lines = log.read_bytes().decode(errors="replace").splitlines() if log.exists() else []
        for line in lines[-25:]:
            print(f"program log: {line[:300]}", flush=True)
        raise
    finally:
        flow.stop()
    for k, v in flow.timings.items():
        print(f"{k}: {v:.2f} s")
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
