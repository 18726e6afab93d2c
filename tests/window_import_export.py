#!/usr/bin/python3
"""Import and export in the real window. keepassxc-cli makes a database of three entries in two
groups and its XML export; the window flow makes a vault, and the sidebar's "Import passwords"
opens the import dialog, where the file chooser takes the XML's typed path, Preview lists the
entries and "Import 3 Entries" writes them. On disk each entry is a page with its block sealed
and no value in the clear. Settings › Import / Export then exports the vault as an encrypted ZIP
to a typed path, which `7z t -p…` accepts and whose pages hold the values opened again. The
program starts once more with the local API on, and the command line's `sorvel inject` reads
each imported password back through it. Screenshots of each step go to the output folder.

Usage: window_import_export.py SORVEL_EXE OUT_DIR
"""

import json
import os
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import window_approval  # noqa: E402
import window_flow  # noqa: E402

KEEPASS_PASSWORD = "kdbx-pass"
ARCHIVE_PASSWORD = "Export-Zip-2718"
# (group, title, user name, url, password): what keepassxc-cli puts in the database; the
# ampersand and brackets come through the XML as references.
ENTRIES = [
    ("Internet", "Forum", "octo-user", "https://forum.example", "Forum&<pw>!9"),
    ("Banking", "Bank", "bank-holder", "", "Teller-7788-quay"),
    ("Internet", "Webmail", "me@example.com", "https://mail.example", "mail-Pass-31"),
]

# Where the parts of the window stand at its first size (1200 x 800).
IMPORT_BUTTON = (23, 777)                 # "⇩" in the sidebar's footer
IMPORT_GLYPH = (16, 767, 30, 787)         # its arrow
DIALOG = (300, 100, 900, 700)             # the import dialog, centred
DIALOG_FOOT = (600, 200, 900, 700)        # its footer's buttons, right-aligned
SETTINGS_NAV_IMPORT_EXPORT = (330, 434)   # "Import / Export" in the settings' list of sections
SETTINGS_NAV_IMPORT_EXPORT_BOX = (268, 416, 280, 453)
PANEL = (432, 62, 936, 736)               # the settings panel
COMPLETE_EXPORT = (440, 290, 930, 455)    # its Complete Export part, from the checkbox to the button
PASSWORD_ABOVE_EXPORT = 46                # the archive password's field above its export button


class ImportExportFlow(window_approval.ApprovalFlow):
    @staticmethod
    def matches(pixel, kind):
        r, g, b = pixel[:3]
        if kind == "success":  # the green of a finished task's text
            return r < 130 and g > 160 and 100 < b < 170
        if kind == "glyph":  # the light text of a control's label
            return r > 190 and g > 190 and b > 190
        if kind == "chooser":  # the light grey of the desktop's file chooser
            return r > 225 and g > 225 and b > 225
        return window_flow.Flow.matches(pixel, kind)

    # --- the peers ----------------------------------------------------------------------------

    def keepass_xml(self):
        """The XML export of a database that keepassxc-cli made with ENTRIES."""
        work = Path(tempfile.mkdtemp(prefix="sorvel-window-kdbx-", dir=self.home))
        db = str(work / "t.kdbx")

        def cli(*args, answers=()):
            subprocess.run(["keepassxc-cli", *args], input="".join(a + "\n" for a in answers), text=True,
                           check=True, capture_output=True, timeout=120, env=self.home_env())
        cli("db-create", "-q", "-p", db, answers=(KEEPASS_PASSWORD, KEEPASS_PASSWORD))
        for group in sorted({e[0] for e in ENTRIES}):
            cli("mkdir", "-q", db, group, answers=(KEEPASS_PASSWORD,))
        for group, title, user, url, password in ENTRIES:
            extra = ["--url", url] if url else []
            cli("add", "-q", "-u", user, *extra, "-p", db, f"{group}/{title}", answers=(KEEPASS_PASSWORD, password))
        xml = subprocess.run(["keepassxc-cli", "export", "-q", "-f", "xml", db], input=KEEPASS_PASSWORD + "\n",
                             text=True, check=True, capture_output=True, timeout=120, env=self.home_env()).stdout
        assert "Forum&amp;&lt;pw&gt;!9" in xml, xml[:2000]
        path = self.home / "keepass.xml"
        path.write_text(xml)
        return path

    # --- the window ---------------------------------------------------------------------------

    def chooser_shown(self):
        """The desktop's file chooser over the window: a large light area."""
        area = self.grab().crop((200, 100, 1000, 700))
        return sum(1 for p in area.getdata() if self.matches(p, "chooser")) > 100_000

    def xdo_out(self, *args):
        return subprocess.run(["xdotool", *args], capture_output=True, text=True, check=True, timeout=60).stdout

    def largest_window(self, besides=None):
        """The program's largest shown window, leaving out `besides`: the main window, or the file
        chooser over it."""
        shown = self.xdo_out("search", "--onlyvisible", "--pid", str(self.app.pid)).split()
        sizes = {}
        for w in shown:
            if w == besides:
                continue
            geometry = dict(line.split("=", 1) for line in self.xdo_out("getwindowgeometry", "--shell", w).split())
            sizes[w] = int(geometry["WIDTH"]) * int(geometry["HEIGHT"])
        assert sizes, f"no shown window of the program besides {besides}: {shown}"
        return max(sizes, key=sizes.get)

    def type_in_chooser(self, what, name, path, location_key=None):
        """Waits for the file chooser, types the path (into its location field, opened with
        `location_key`, or into its name field) and accepts it; waits for the chooser to go and
        gives the keyboard back to the program's window."""
        self.wait(f"the file chooser for {what}", self.chooser_shown)
        # A virtual display has no window manager to give the new window the keyboard, nor to
        # give it back to the main window once the chooser is gone.
        self.xdo("windowfocus", "--sync", self.largest_window(besides=self.main_window))
        self.shot(f"chooser-{name}")
        self.key(location_key or "ctrl+a")
        self.type(str(path))
        self.shot(f"chooser-{name}-typed")
        self.key("Return")
        self.wait(f"the file chooser for {what} to close", lambda: not self.chooser_shown())
        self.xdo("windowfocus", "--sync", self.main_window)

    def pages_with_title(self):
        pages = {}
        for page in self.vault.glob("**/*.md"):
            if any(part.startswith(".") for part in page.relative_to(self.vault).parts):
                continue
            text = page.read_text()
            for line in text.splitlines():
                if line.startswith("title: "):
                    pages[line[len("title: "):].strip().strip('"')] = page
                    break
        return pages

    def inject(self, template):
        """`sorvel inject` of the template through the local API, with the registered client's token."""
        env = self.home_env(SORVEL_VAULT_DIR=str(self.vault), SORVEL_API_TOKEN=window_approval.TOKEN,
                            SORVEL_API_PORT=str(self.port), ASAN_OPTIONS="detect_leaks=0")
        run = subprocess.run([self.exe, "inject", "-"], input=template, env=env, capture_output=True, text=True,
                             timeout=120)
        assert run.returncode == 0, f"sorvel inject failed ({run.returncode}): {run.stderr.strip()}"
        return run.stdout

    # --- the steps ----------------------------------------------------------------------------

    def run(self):
        xml = self.keepass_xml()
        self.create_vault()
        self.main_window = self.largest_window()

        # The import dialog: KeePass XML is the format it opens with, Preview disabled until a file.
        self.wait("the sidebar's Import passwords", lambda: self.colour_in(IMPORT_GLYPH, "glyph"))
        self.click(*IMPORT_BUTTON)
        preview = self.wait_lit("the import dialog's disabled Preview", DIALOG_FOOT, "dim")
        self.shot("import-dialog")
        # "Choose File" on the row above the footer, below the format's select.
        self.click_lit("the dialog's Choose File", (290, preview[1] - 78, 560, preview[1] - 30), "button")
        self.type_in_chooser("the KeePass XML", "keepass-xml", xml, "ctrl+l")
        preview = self.wait_lit("Preview enabled with the file", DIALOG_FOOT, "accent")
        self.shot("import-file-chosen")
        self.click(*preview)
        # The preview step: its entries listed above "Import 3 Entries".
        self.wait("the preview of the entries", lambda: (at := self.lit(DIALOG_FOOT, "accent")) is not None
                  and at != preview)
        self.shot("import-preview")
        self.click_lit("Import 3 Entries", DIALOG_FOOT, "accent")
        self.wait("the pages of the entries", lambda: {e[1] for e in ENTRIES} <= set(self.pages_with_title()))
        self.wait("the import's success text", lambda: self.colour_in(DIALOG, "success"))
        self.shot("import-done")
        pages = self.pages_with_title()
        for group, title, user, url, password in ENTRIES:
            page = pages[title]
            text = page.read_text()
            assert page.parent.name == group.lower(), f"{title} landed in {page.parent}"
            assert f":::secret[{title}]\nenc:v1:" in text, f"the block of {title} is not sealed:\n{text}"
            for value in (password, user):
                assert value not in text, f"a value of {title} reached the disk in the clear:\n{text}"
        self.click_lit("the dialog's Close", DIALOG_FOOT, "accent")
        self.wait("the import dialog closed", lambda: not self.colour_in(DIALOG, "success"))

        # Settings › Import / Export: the encrypted export, its password typed, to a typed path.
        self.key("ctrl+comma")
        self.wait_lit("the settings dialog's Save", (800, 700, 1000, 760), "accent")
        self.click(*SETTINGS_NAV_IMPORT_EXPORT)
        self.wait("Import / Export chosen", lambda: self.colour_in(SETTINGS_NAV_IMPORT_EXPORT_BOX, "accent"))
        # The export button disabled until the archive has a password.
        export_button = self.wait_lit("Export as Encrypted ZIP, disabled", COMPLETE_EXPORT, "dim", least=1500)
        self.shot("export-settings")
        # The archive's password field stands right above the button.
        field = (export_button[0], export_button[1] - PASSWORD_ABOVE_EXPORT)
        self.wait("the archive password's field", lambda: self.colour_at(*field, "field"))
        self.click(*field)
        self.type(ARCHIVE_PASSWORD)
        self.wait("Export as Encrypted ZIP enabled", lambda: self.colour_at(*export_button, "accent"))
        self.shot("export-password-typed")
        self.click(*export_button)
        archive = self.home / "vault-export.zip"
        self.type_in_chooser("the archive", "archive", archive)
        self.wait("the archive on disk", lambda: archive.exists())
        self.wait("Export complete", lambda: self.colour_in(PANEL, "success"))
        self.shot("export-done")
        tested = subprocess.run(["7z", "t", f"-p{ARCHIVE_PASSWORD}", str(archive)], capture_output=True, text=True,
                                timeout=120)
        assert tested.returncode == 0 and "Everything is Ok" in tested.stdout, tested.stdout + tested.stderr
        wrong = subprocess.run(["7z", "t", "-pnot-the-password", str(archive)], capture_output=True, text=True,
                               timeout=120)
        assert wrong.returncode != 0, "7z accepted the archive with a wrong password"
        # Every page of the vault, and nothing else, under its path in the vault.
        with zipfile.ZipFile(archive) as z:
            names = sorted(z.namelist())
        on_disk = sorted(p.relative_to(self.vault).as_posix() for p in self.vault.rglob("*.md")
                         if not any(part.startswith((".", "_")) for part in p.relative_to(self.vault).parts))
        assert names == on_disk, f"the archive holds {names}, the vault {on_disk}"
        for group, title, user, url, password in ENTRIES:
            name = pages[title].relative_to(self.vault).as_posix()
            inside = subprocess.run(["7z", "x", "-so", f"-p{ARCHIVE_PASSWORD}", str(archive), name],
                                    capture_output=True, text=True, timeout=120).stdout
            assert password in inside and user in inside, f"{name} in the archive:\n{inside}"

        # The values read back through the program's own command line over the local API.
        self.end_program()
        internal = next(self.vault.glob(".*/config.json")).parent
        cfg = json.loads((internal / "config.json").read_text())
        self.port = window_approval.free_port()
        cfg.update({"local_api_enabled": True, "local_api_port": self.port})
        (internal / "config.json").write_text(json.dumps(cfg, indent=2))
        window_approval.register_client(internal)
        self.start()
        self.unlock_at_gate()
        self.wait("the local API", lambda: self.answer(self.curl("/api/status"))[0] == 200, timeout=60)
        template = "".join(f"{title}=sorvel://secret/{pages[title].relative_to(self.vault).as_posix()}#Password\n"
                           for _, title, *_ in ENTRIES)
        read = self.inject(template)
        assert read == "".join(f"{title}={password}\n" for _, title, _, _, password in ENTRIES), read
        self.shot("read-back")


if __name__ == "__main__":
    sys.exit(window_flow.main(ImportExportFlow, __doc__, ("xdotool", "keepassxc-cli", "7z", "curl")))
