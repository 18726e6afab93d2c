#!/usr/bin/python3
"""Sharing a page from one vault to another in the real window. The window flow makes vault A
with a page holding a secret block; the program starts again with the share service's local
stand-in as its hosted service and an account token in A's settings; A is unlocked, the page
opened from the search panel, and Mod+Shift+E opens the share dialog, where an access code is
typed twice and "Create Share" pressed. The stand-in then holds the package (without the page's
words or the secret's value in the clear). The window flow then makes vault B in another home,
with its own master key, and unlocks it; its window is opened to WebKit's remote inspector, as no
control of the interface takes a link, and the bridge opens the share with the code
(`open_share`) and imports the page (`import_shared_page`) as the Incoming Shares card does. B's
new page has its block sealed on disk, B's key opens it, and B's search finds it. Screenshots
of each step go to the output folder.

Usage: window_sharing.py SORVEL_EXE OUT_DIR
"""

import json
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import window_flow  # noqa: E402
import window_approval  # noqa: E402
import window_integrations  # noqa: E402
import webkit_inspector  # noqa: E402
from fakes import stand_in  # noqa: E402

CODE = "Tulip-Harbour-58"
TOKEN = "window-share-account"
STAND_IN = Path(__file__).resolve().parent / "fakes" / "share_service.py"

# Where the dialog puts its parts at the window's first size (1200 x 800).
PASSWORD_FIELD = (600, 440)
DIALOG_LINKS = (530, 470, 670, 525)  # "Show password" and "Generate" before the dialog scrolls
DIALOG_FOOT = (600, 560, 830, 760)  # the footer's buttons, whose height varies with the notes
# The success view, shorter, stands at the dialog's top edge, which keeps its place.
DONE_BUTTON = (740, 322, 800, 360)  # "Done" of the success view
COPY_BUTTON = (652, 197)  # "Copy", right of the link
SECOND_RESULT_TITLE = (160, 268, 240, 290)  # the search panel's second row


def ShareService():
    """The stand-in of the hosted share service, on a free loopback port until stopped."""
    return stand_in.ScriptStandIn(STAND_IN)


class SharingFlow(window_integrations.IntegrationsFlow):
    def primary_button(self):
        """The dialog's primary button at its foot, when lit; none while it is disabled."""
        return self.lit_centre(DIALOG_FOOT, 1500)  # a button's area, not a link's letters

    def run(self):
        self.service = ShareService()
        os.environ["SORVEL_TEST_WEB_APP_ORIGIN"] = self.service.origin
        window_flow.Flow.run(self)  # vault A with the page "Bank", locked at the end
        self.end_program()
        page = self.pages_in("general")[0]
        words = page.read_text()
        internal = next(self.vault.glob(".*/config.json")).parent
        cfg = json.loads((internal / "config.json").read_text())
        cfg.update({"account_credential": TOKEN})
        (internal / "config.json").write_text(json.dumps(cfg, indent=2))

        self.start()
        self.unlock_at_gate()
        # The page, opened from the search panel's first hit.
        hit_row = (500, 220)
        self.key("ctrl+k")
        self.wait("the search panel", lambda: self.colour_in((960, 60, 1040, 130), "focus"))
        self.type("Branch")
        self.wait("the page among the search results", lambda: self.colour_at(*hit_row, "hit"))
        self.key("Return")
        self.wait("the page's editor", lambda: self.colour_in((700, 5, 1000, 45), "accent"))
        self.shot("a-page-open")

        self.key("ctrl+shift+e")
        # The dialog's "Show password" and "Generate" links, lit in the accent colour.
        self.wait("the share dialog", lambda: self.colour_in(DIALOG_LINKS, "accent"))
        self.shot("a-share-dialog")
        self.click(*PASSWORD_FIELD)
        self.type(CODE)
        self.key("Tab", "Tab", "Tab")  # past "Show password" and "Generate" to the confirmation
        self.type(CODE)
        # The footer lies below the window's foot until the dialog is scrolled.
        self.xdo("mousemove", "600", "600")
        self.xdo("click", "--repeat", "10", "--delay", "50", "5")
        self.wait("Create Share to be enabled", lambda: self.primary_button() is not None)
        self.shot("a-share-filled")
        self.click(*self.primary_button())

        self.wait("the package at the share service", lambda: len(self.service.state()["shares"]) == 1)
        state = self.service.state()
        share_id, share = next(iter(state["shares"].items()))
        upload = next(r for r in state["requests"] if r["method"] == "POST")
        assert dict(upload["headers"]).get("Authorization") == f"Bearer {TOKEN}", upload["headers"]
        package = json.loads(share["body"])
        assert package["type"] == "page" and not share["burn"], package
        for word in ("Branch on Main Street", window_flow.SECRET, "Login"):
            assert word not in share["body"], f"{word!r} reached the share service in the clear"
        assert words == page.read_text(), "sharing changed the page"
        # The success view: its "Done" lit, "Copy" beside the link.
        self.wait("the created share", lambda: self.colour_in(DONE_BUTTON, "accent")
                  and not self.colour_in(DIALOG_LINKS, "accent"))
        self.shot("a-share-created")
        link = f"{self.service.origin}/s/{share_id}"
        self.click(*COPY_BUTTON)
        self.wait("the link on the clipboard", lambda: self.clipboard().strip() == link, timeout=20)
        self.shot("a-link-copied")
        self.end_program()

        # Vault B: another home, another vault and master key, made the same way; its window is
        # inspectable, since no control of the interface takes a link: the bridge's own calls open
        # the share and import it, as the Incoming Shares card does.
        address = f"127.0.0.1:{window_approval.free_port()}"
        os.environ["WEBKIT_INSPECTOR_HTTP_SERVER"] = address
        b = SharingFlow(self.exe, self.out)
        b.step = self.step
        self.vault_b = b
        window_flow.Flow.run(b)  # locked at the end
        b.unlock_at_gate()
        b_pages = set(b.vault.rglob("*.md"))
        inspector = webkit_inspector.Inspector(address)
        b.wait("the bridge", lambda: inspector.evaluate("typeof window.__SORVEL_IPC__") == "object")
        opened = inspector.call_bridge("open_share", {"shareId": share_id, "password": CODE})
        assert opened["type"] == "page" and "Branch on Main Street." in opened["content"], opened
        assert window_flow.SECRET in opened["content"], "the secret did not come through the share"
        inspector.call_bridge("import_shared_page", {"title": opened["title"], "tags": opened["tags"],
                                                      "folder": opened["folder"] or "shared",
                                                      "content": opened["content"]})
        new = sorted(set(b.vault.rglob("*.md")) - b_pages)
        assert len(new) == 1, new
        text = new[0].read_text()
        assert window_flow.SECRET not in text, f"the imported secret reached B's disk in the clear:\n{text}"
        assert ":::secret[Login]\nenc:v1:" in text and "Branch on Main Street." in text, text
        shown = inspector.call_bridge("read_page", {"path": new[0].relative_to(b.vault).as_posix()})
        assert window_flow.SECRET in json.dumps(shown), "B's key does not open the imported block"
        inspector.close()
        # B's search has the imported page's words beside those of its own page.
        b.key("ctrl+k")
        b.wait("the search panel", lambda: b.colour_in((960, 60, 1040, 130), "focus"))
        b.type("Branch")
        b.wait("the pages among the search results", lambda: b.colour_at(*hit_row, "hit"))
        # A second row below the selected one: its title's light letters.
        b.wait("the imported page as the second result", lambda: any(
            min(p[:3]) > 200 for p in b.grab().crop(SECOND_RESULT_TITLE).getdata()))
        b.shot("b-imported")

    def stop(self):
        if getattr(self, "vault_b", None):
            self.vault_b.stop()
        super().stop()
        if getattr(self, "service", None):
            self.service.stop()


if __name__ == "__main__":
    sys.exit(window_flow.main(SharingFlow, __doc__, ("xdotool", "xclip")))
