#!/usr/bin/python3
"""Closing the real window keeps what was typed, and ends the program cleanly with the local API
running. The window flow's first steps make a vault; its settings then put the autosave a minute
after the last key and keep the local API on. The program starts again (and with it the API), the
vault is unlocked, a line is typed into a new page and the window is closed at once with the
window manager's close message: the program ends with status 0 and no sanitizer report, and the
page file and the history hold the line. Started once more, a page gets a secret block without
its closing line: the first close leaves the window open with the band that says why, the second
ends the program, and the block's value is in no file of the home folder. Screenshots of each step go to the output folder. The window is opened to WebKit's remote
inspector only to see the band.

Usage: window_close.py SORVEL_EXE OUT_DIR
"""

import ctypes
import ctypes.util
import json
import os
import re
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import window_approval  # noqa: E402
import window_flow  # noqa: E402
import webkit_inspector  # noqa: E402

MARKER = "Typed just before closing"
VALUE = "Unclosed-Value-7781"
BAND = "A secret block on this page has no closing ::: line"
SANITIZER = re.compile(r"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|SUMMARY: UndefinedBehaviorSanitizer")


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def send_delete_window(window):
    """What a window manager's close button sends: WM_PROTOCOLS with WM_DELETE_WINDOW."""
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the X display to send the close message")
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", False)
    event.xclient.format = 32
    event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", False)
    event.xclient.data[1] = 0  # CurrentTime
    x.XSendEvent(display, window, False, 0, ctypes.byref(event))
    x.XFlush(display)
    x.XCloseDisplay(display)


class CloseFlow(window_approval.ApprovalFlow):
    def start(self):
        super().start()
        self.log.flush()
        self.log_from = (self.out / "sorvel.log").stat().st_size

    def this_run_log(self):
        self.log.flush()
        return (self.out / "sorvel.log").read_bytes()[self.log_from:].decode(errors="replace")

    def close_window(self):
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid)],
                             capture_output=True, text=True, timeout=30).stdout.split()
        assert ids, "no window of the program is shown"
        send_delete_window(int(ids[0]))

    def ends_cleanly(self, what):
        """Waits for the program to end after a close; it must end with status 0 and without a
        sanitizer's report."""
        try:
            status = self.app.wait(120)
        except subprocess.TimeoutExpired:
            self.shot("still-open")
            raise AssertionError(f"the program did not end after {what}")
        log = self.this_run_log()
        report = SANITIZER.search(log)
        assert report is None, f"a sanitizer reported at {what}:\n{log[report.start():report.start() + 4000]}"
        assert status == 0, f"the program ended with status {status} after {what}"
        self.log.close()

    def history(self):
        return subprocess.run(["git", "-C", str(self.vault), "log", "--all", "-p"], capture_output=True, text=True,
                              timeout=60).stdout

    def api_answers(self):
        try:
            return self.answer(self.curl("/api/status"))[0] in (200, 401)
        except (ValueError, subprocess.TimeoutExpired):
            return False

    def new_page(self):
        """"+ New" in the sidebar's tool row; the new page's editor, clicked."""
        before = set(self.pages_in("general"))
        self.click(131, 148)
        self.wait("a new page file", lambda: len(set(self.pages_in("general")) - before) == 1)
        self.wait("the page's editor", lambda: self.colour_in((700, 5, 1000, 45), "accent"))
        self.click(500, 200)
        return (set(self.pages_in("general")) - before).pop()

    def files_holding(self, needle):
        found = []
        for dirpath, _, names in os.walk(self.home):
            for name in names:
                path = Path(dirpath) / name
                try:
                    if needle in path.read_bytes():
                        found.append(str(path.relative_to(self.home)))
                except OSError:
                    pass
        return found

    def run(self):
        self.create_vault()
        self.end_program()
        internal = next(self.vault.glob(".*/config.json")).parent
        cfg = json.loads((internal / "config.json").read_text())
        self.port = window_approval.free_port()
        cfg.update({"auto_save_delay_ms": 60000, "local_api_enabled": True, "local_api_port": self.port})
        (internal / "config.json").write_text(json.dumps(cfg, indent=2))
        address = f"127.0.0.1:{window_approval.free_port()}"
        os.environ["WEBKIT_INSPECTOR_HTTP_SERVER"] = address

        # A line typed and the window closed at once: long before the autosave would come.
        self.start()
        self.unlock_at_gate()
        self.wait("the local API", self.api_answers)
        page = self.new_page()
        self.type(MARKER)
        self.shot("typed")
        self.close_window()
        self.ends_cleanly("the close with the local API running")
        assert MARKER in page.read_text(), f"the typed line was lost at the close:\n{page.read_text()}"
        found = subprocess.run(["git", "-C", str(self.vault), "log", "--format=%h %s", "-S", MARKER],
                               capture_output=True, text=True, timeout=60).stdout
        assert found.strip(), "the typed line reached no commit before the next start"

        # A block without its closing line is not saved: the first close keeps the window open.
        self.start()
        inspector = webkit_inspector.Inspector(address)
        self.unlock_at_gate()
        self.new_page()
        for line in [":::secret[Close test]", f"password: {VALUE}"]:
            self.type(line)
            self.key("Return")
        self.close_window()
        self.wait("the band about the open block",
                  lambda: inspector.evaluate(f"document.body.innerText.includes({json.dumps(BAND)})"))
        self.shot("close-refused")
        assert self.app.poll() is None, "the program ended although the page held an unclosed block"
        inspector.close()
        self.close_window()
        self.ends_cleanly("the second close")
        held = self.files_holding(VALUE.encode())
        assert not held, f"the unclosed block's value reached the disk: {held}"


if __name__ == "__main__":
    sys.exit(window_flow.main(CloseFlow, __doc__, ("xdotool", "curl", "git")))
