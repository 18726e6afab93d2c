#!/usr/bin/python3
"""Hosted sync between two computers in the real window: the window flow makes the first vault
(home A) with a page; the stand-in of the sync service (tests/fakes/sync_service.py) serves one
account for that vault, and the program talks to it through SORVEL_TEST_WEB_APP_ORIGIN. In
Settings › Account & Sync the first vault, which holds no account credential, signs in with the
code mailed to the account's address (the stand-in refuses another address first), then turns
sync on with the e-mailed code and pushes: the account lists the computer once, under the id
its sign-in linked, and the keyring holds that one device key. A second home (B) has no vault,
and its gate's "Restore from account" links the computer with its code and rebuilds the vault
there with the master password. A page written on B goes up with B's sync cycle, and A, opened
again, brings it down with "Sync now". Every step waits for what it must leave behind (a file on
disk, the stand-in's state, the window's pixels); a screenshot of each step goes to the output
folder.

The sign-in's controls are found through WebKit's remote inspector (their place moves with the
texts around them) and used with the X server's mouse and keys. Device keys go to a
gnome-keyring started on the test's session bus.

Usage: window_sync.py SORVEL_EXE OUT_DIR
"""

import json
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import webkit_inspector  # noqa: E402
import window_approval  # noqa: E402
import window_flow  # noqa: E402
from fakes import stand_in  # noqa: E402
from window_flow import HEIGHT  # noqa: E402

HERE = Path(__file__).resolve().parent
ACCOUNT_TOKEN = "acct_" + secrets.token_hex(16)
EMAIL = "you@example.com"
CROSSING = "Written on the second computer."

# Where the parts of the window stand at its first size (1200 x 800).
GATE_FORMS = (560, 60, 1200, 800)         # the gate's right-hand column
SETTINGS_NAV_ACCOUNT = (330, 395)         # "Account & Sync" in the settings' list of sections
SETTINGS_NAV_ACCOUNT_BOX = (268, 377, 280, 414)
SYNC_PART = (440, 60, 930, 440)           # the Sync part, at the top of Account & Sync
SETTINGS_FOOT = (800, 700, 1000, 760)     # the dialog's Cancel and Save
SIDEBAR_FOOT = (0, 740, 300, 800)         # the sidebar's footer with the sync line
CODE_ABOVE_VERIFY = 45                    # the code's field stands above the set-up's Verify
SYNC_NOW = (203, 777)                     # "Sync now" at the end of the sync line
# The gate's restore tab and its steps.
CREATE_TAB_BOX = (752, 50, 876, 93)
RESTORE_TAB = (975, 71)
BUTTON_X = 680  # the left padding of the buttons at the column's left edge
# Below the top of the restore tab's frame: the e-mail field and Send Code.
EMAIL_FIELD = 326
SEND_CODE = 364
FIRST_DIGIT = 208
LINK_VERIFY = 249
RESTORE_PASSWORD = 279
RESTORE_BUTTON = 363


def sync_service(vault_id):
    """The sync service's stand-in for one account; it ends when its standard input closes."""
    return stand_in.ScriptStandIn(HERE / "fakes/sync_service.py", "--token", ACCOUNT_TOKEN, "--vault-id", vault_id,
                                  "--group-id", "group-" + secrets.token_hex(4))


class SyncFlow(window_approval.ApprovalFlow):
    def __init__(self, exe, out):
        super().__init__(exe, out)
        self.home_a = self.home
        self.home_b = Path(tempfile.mkdtemp(prefix="sorvel-window-b-"))
        self.keyring = None
        self.service = None

    # --- the peers ----------------------------------------------------------------------------

    def start_keyring(self):
        """A gnome-keyring of its own on the session bus, unlocked, for the devices' keys."""
        home = Path(tempfile.mkdtemp(prefix="sorvel-window-keyring-"))
        self.keyring_home = home
        env = dict(os.environ, HOME=str(home), XDG_DATA_HOME=str(home / "data"),
                   XDG_CONFIG_HOME=str(home / "config"))
        self.keyring = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.keyring.stdin.write(b"keyring-test-password")
        self.keyring.stdin.close()

        def owned():
            r = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                "string:org.freedesktop.secrets"], capture_output=True, text=True)
            return "boolean true" in r.stdout

        end = time.monotonic() + 60
        while not owned():
            if self.keyring.poll() is not None or time.monotonic() > end:
                raise AssertionError("the keyring did not come up on the session bus")
            time.sleep(0.1)

    def stop(self):
        if self.app and self.app.poll() is None:
            self.end_program()
        if self.service:
            self.service.stop()
        if self.keyring and self.keyring.poll() is None:
            self.keyring.terminate()
            self.keyring.wait(10)
        for home in (self.home_a, self.home_b, getattr(self, "keyring_home", None)):
            if home:
                shutil.rmtree(home, ignore_errors=True)

    # --- the window ---------------------------------------------------------------------------

    @staticmethod
    def matches(pixel, kind):
        r, g, b = pixel[:3]
        if kind == "success":  # the green of the sync line's dot and of "Account verified"
            return r < 120 and g > 170 and 100 < b < 170 and g - r > 80
        if kind == "danger":  # the red of an error's box and text
            return r > 180 and g < 130 and b < 130 and r - g > 80
        return window_flow.Flow.matches(pixel, kind)

    def restore_tab_top(self, painted):
        """The top of the restore tab's accent frame, the topmost accent in its column left of the
        folder button, once `painted(top)` sees the step's control where it stands below the tab
        (the column is centred, so it moves as a step fills it)."""
        found = []

        def settled():
            found.append(self.restore_tab_top_now())
            return found[-1] is not None and painted(found[-1])

        self.wait("the restore tab's frame above the step's controls", settled)
        return found[-1]

    def restore_tab_top_now(self):
        area = self.grab().crop((878, 0, 1015, HEIGHT))
        ys = [i // 137 for i, p in enumerate(area.getdata()) if self.matches(p, "accent")]
        return min(ys) if len(ys) >= 100 else None

    def open_restore_tab(self):
        """Clicks "Restore from account" until its e-mail field shows: the centred column moves
        while the gate fills in the folder's note, and a click where the tab stood is then lost.
        The tab is framed under the pointer, so a second click goes where the frame is."""
        y = RESTORE_TAB[1]
        for _ in range(3):
            self.click(RESTORE_TAB[0], y)
            tops = []

            def shown():
                tops.append(self.restore_tab_top_now())
                return tops[-1] is not None and self.colour_at(863, tops[-1] + EMAIL_FIELD, "field")

            if self.holds_within("the restore tab's e-mail field", shown, 15):
                return
            self.shot("b-restore-tab-not-open")
            print("the restore tab did not open: it is clicked again", flush=True)
            y = next((t + 18 for t in reversed(tops) if t is not None), y)
        raise AssertionError("the restore tab did not open after three clicks")

    def sync_now(self):
        """"Sync now" at the end of the sync line, once the line shows its dot."""
        self.wait("the sync line's dot", lambda: self.colour_in(SIDEBAR_FOOT, "success"))
        self.click(*SYNC_NOW)

    def sync_until(self, what, check, rounds=6, each=30):
        """"Sync now" until `check()` holds: a click that lands while a cycle runs (the one the
        unlock starts, on a loaded machine) starts none, so it is given again every `each` s."""
        for _ in range(rounds):
            self.sync_now()
            if self.holds_within(what, check, each):
                return
            print(f"not yet {what} after Sync now: it is clicked again", flush=True)
        self.shot("timeout")
        raise AssertionError(f"timed out waiting for {what}")

    def control(self, inspector, what, role_text, within="form[aria-label='Sign in']"):
        """The centre of the shown button or labelled field whose text is `role_text` inside
        `within`, in the window's pixels (the interface is not scaled)."""
        script = f"""(() => {{
          const box = document.querySelector({json.dumps(within)});
          if (!box) return null;
          const want = {json.dumps(role_text)};
          const el = [...box.querySelectorAll('button')].find((b) => b.textContent.trim() === want)
            ?? [...box.querySelectorAll('label')].find((l) => l.textContent.trim().startsWith(want))?.querySelector('input');
          if (!el) return null;
          const r = el.getBoundingClientRect();
          return r.width > 0 && !el.disabled ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null;
        }})()"""
        found = []
        self.wait(what, lambda: found.append(inspector.evaluate(script)) or found[-1] is not None)
        return found[-1]

    def texts_of(self, inspector, within="form[aria-label='Sign in']"):
        return inspector.evaluate(f"document.querySelector({json.dumps(within)})?.innerText ?? ''")

    def keyring_device_keys(self):
        """The user names of the program's device keys in the test's keyring."""
        r = subprocess.run(["secret-tool", "search", "--all", "service", "net.sorvel.vault"], capture_output=True,
                           text=True)
        return sorted(line.split("=", 1)[1].strip() for line in (r.stdout + r.stderr).splitlines()
                      if line.startswith("attribute.username") and "device-key." in line)

    def sign_in(self, inspector):
        """Settings › Account & Sync's sign-in: an address the account does not know, then its own."""
        field = self.control(inspector, "the sign-in's address field", "Account email")
        self.click(*field)
        self.type("nobody@example.com")
        self.click(*self.control(inspector, "Send Code", "Send Code"))
        self.wait("the link's refusal", lambda: "no account for this address" in self.texts_of(inspector))
        self.shot("a-unknown-address")
        self.click(*field)
        self.key("ctrl+a")
        self.type(EMAIL)
        self.click(*self.control(inspector, "Send Code", "Send Code"))
        self.wait("the sign-in's e-mailed code", lambda: self.service.state()["link_codes"])
        code = next(iter(self.service.state()["link_codes"].values()))
        self.shot("a-sign-in-code")
        self.click(*self.control(inspector, "the sign-in's code field", "Sign-in code"))
        self.type(code)
        self.click(*self.control(inspector, "Verify", "Verify"))
        self.wait("the credential in the settings", lambda: self.settings().get("account_credential") == ACCOUNT_TOKEN)
        self.wait("Enable Cloud Sync in place of the sign-in", lambda: inspector.evaluate(
            "[...document.querySelectorAll('section[aria-label=Sync] button')]"
            ".some((b) => b.textContent.trim() === 'Enable Cloud Sync')"))
        linked = list(self.service.state()["devices"])
        assert len(linked) == 1, linked
        return linked[0]

    def committed_with(self, text):
        """Whether the vault's last commit holds a page with the text."""
        return subprocess.run(["git", "-C", str(self.vault), "grep", "-q", "-F", text, "HEAD"],
                              capture_output=True).returncode == 0

    def head(self):
        return subprocess.run(["git", "-C", str(self.vault), "rev-parse", "HEAD"], capture_output=True, text=True,
                              check=True).stdout.strip()

    # --- the vaults on disk -------------------------------------------------------------------

    def internal(self):
        return next(self.vault.glob(".*/config.json")).parent

    def sync_state(self):
        try:
            return json.loads((self.internal() / "sync.json").read_text())
        except (StopIteration, OSError, ValueError):
            return None

    def page_with(self, text):
        for page in self.vault.glob("**/*.md"):
            try:
                if text in page.read_text():
                    return page
            except OSError:
                pass
        return None

    # --- the steps ----------------------------------------------------------------------------

    def run(self):
        self.start_keyring()
        window_flow.Flow.run(self)  # vault A with a page, locked at the end
        self.end_program()
        cfg = json.loads((self.internal() / "config.json").read_text())
        vault_id = cfg.get("vault_id") or str(uuid.uuid4())
        cfg.update({"vault_id": vault_id})
        assert not cfg.get("account_credential"), "a new vault holds an account credential"
        (self.internal() / "config.json").write_text(json.dumps(cfg, indent=2))
        self.service = sync_service(vault_id)
        self.service.call("/__test__/config", {"require_code": True, "email": EMAIL})
        os.environ["SORVEL_TEST_WEB_APP_ORIGIN"] = self.service.origin

        # A: Settings › Account & Sync › Sync: the sign-in, "Enable Cloud Sync", then the e-mailed code.
        address = f"127.0.0.1:{window_approval.free_port()}"
        os.environ["WEBKIT_INSPECTOR_HTTP_SERVER"] = address
        self.start()
        self.unlock_at_gate()
        self.shot("a-unlocked")
        self.key("ctrl+comma")
        self.wait_lit("the settings dialog's Save", SETTINGS_FOOT, "accent")
        self.click(*SETTINGS_NAV_ACCOUNT)
        # The section's button framed in the accent once chosen, before its content is looked at.
        self.wait("Account & Sync chosen", lambda: self.colour_in(SETTINGS_NAV_ACCOUNT_BOX, "accent"))
        inspector = webkit_inspector.Inspector(address)
        linked = self.sign_in(inspector)
        inspector.close()
        del os.environ["WEBKIT_INSPECTOR_HTTP_SERVER"]
        self.shot("a-signed-in")
        self.click_lit("Enable Cloud Sync", SYNC_PART, "accent")
        self.shot("a-enable-clicked")
        self.wait("the device's registration waiting for its code", lambda: self.service.state()["codes"])
        self.shot("a-code-asked")
        code = next(iter(self.service.state()["codes"].values()))
        verify = self.wait_lit("Verify, disabled until six digits", SYNC_PART, "dim")
        self.click(verify[0], verify[1] - CODE_ABOVE_VERIFY)  # the code's field
        self.type(code)
        self.click_lit("Verify", SYNC_PART, "accent")
        self.wait("the first push", lambda: self.service.state()["current_version"] >= 1)
        self.wait("sync.json of the hosted backend", lambda: (self.sync_state() or {}).get("backend") == "hosted")
        device_a = self.sync_state()["device_id"]
        assert self.service.state()["versions"][-1]["device_id"] == device_a
        # The computer the sign-in linked is the one that syncs: listed once, with one key here.
        assert device_a == linked, (device_a, linked)
        assert list(self.service.state()["devices"]) == [linked], self.service.state()["devices"]
        assert self.keyring_device_keys() == ["device-key." + linked], self.keyring_device_keys()
        self.shot("a-sync-on")
        self.click_lit("the settings dialog's Save", SETTINGS_FOOT, "accent")
        self.wait("sync_backend in the settings", lambda: self.settings().get("sync_backend") == "hosted")
        self.wait("the sync line's dot", lambda: self.colour_in(SIDEBAR_FOOT, "success"))
        self.shot("a-synced")
        self.end_program()

        # The restore keys go out when the engine is next built, at the vault's next unlock (the
        # gate of a new computer says so): A is opened once more, and "Sync now" takes the
        # history with the vault's restore key up.
        self.start()
        self.unlock_at_gate()
        self.wait("the restore key on the service", lambda: self.service.state()["restore_key"])
        self.sync_until("A's history on the service", lambda: self.service.state()["versions"][-1]["head_oid"] == self.head())
        self.shot("a-restore-key-published")
        self.end_program()

        # B: a home with no vault; the gate's "Restore from account" links it and rebuilds the vault.
        self.home = self.home_b
        self.start()
        self.wait("the gate", lambda: self.colour_at(96, 104, "accent"), timeout=120)
        # The tabs stand painted once the create tab, chosen for a folder with no vault, is framed.
        self.wait("the create tab chosen", lambda: self.colour_in(CREATE_TAB_BOX, "accent"))
        self.shot("b-gate")
        self.open_restore_tab()
        # The gate's column stands centred, so each step's controls are found from the tab's frame.
        tab = self.restore_tab_top(lambda t: self.colour_at(863, t + EMAIL_FIELD, "field"))
        self.shot("b-restore-tab")
        self.click(863, tab + EMAIL_FIELD)
        self.type(EMAIL)
        # Buttons are looked at and clicked in their left padding, clear of their text.
        self.wait("Send Code enabled", lambda: self.colour_at(BUTTON_X, tab + SEND_CODE, "button"))
        self.shot("b-email")
        self.click(BUTTON_X, tab + SEND_CODE)
        self.wait("the link's e-mailed code", lambda: self.service.state()["link_codes"])
        code = next(iter(self.service.state()["link_codes"].values()))
        tab = self.restore_tab_top(lambda t: self.colour_at(693, t + FIRST_DIGIT, "field"))
        self.shot("b-code-asked")
        self.click(693, tab + FIRST_DIGIT)  # each digit moves the focus to the next box
        self.type(code)
        self.wait("Verify enabled", lambda: self.colour_at(BUTTON_X, tab + LINK_VERIFY, "button"))
        self.click(BUTTON_X, tab + LINK_VERIFY)
        self.wait("the account verified", lambda: self.colour_in(GATE_FORMS, "success"))
        self.wait("B registered", lambda: len(self.service.state()["devices"]) == 2)
        tab = self.restore_tab_top(lambda t: self.colour_at(863, t + RESTORE_PASSWORD, "field"))
        self.shot("b-verified")
        self.click(863, tab + RESTORE_PASSWORD)
        self.type(window_flow.PASSWORD)
        self.wait("Restore Vault enabled", lambda: self.colour_at(BUTTON_X, tab + RESTORE_BUTTON, "button"))
        self.click(BUTTON_X, tab + RESTORE_BUTTON)
        restored = lambda: self.page_with("Branch on Main Street.") is not None  # noqa: E731
        failed = lambda: self.colour_in(GATE_FORMS, "danger")  # noqa: E731
        self.wait("the restore's end", lambda: restored() or failed(), timeout=180)
        for attempt in range(2):
            if restored():
                break
            # A keystroke lost on a loaded machine gives a wrong password: the form comes back
            # with the error and the typed password, which is typed once more. The error box
            # goes while the new attempt runs and comes back if it fails too.
            self.shot(f"b-restore-error-{attempt + 1}")
            print("the restore reported an error; the password is typed once more", flush=True)
            # The error box lengthens the centred column, which moves its controls up.
            tab = self.restore_tab_top(lambda t: self.colour_at(863, t + RESTORE_PASSWORD, "field"))
            self.click(863, tab + RESTORE_PASSWORD)
            self.key("ctrl+a")
            self.type(window_flow.PASSWORD)
            button = next((y for y in range(tab + RESTORE_BUTTON, HEIGHT - 10, 2)
                           if self.colour_at(BUTTON_X, y, "button")), None)
            assert button is not None, "no Restore Vault below the error"
            self.click(BUTTON_X, button)
            self.holds_within("the error box gone", lambda: restored() or not failed(), 30)
            self.wait("the page of A in B's vault", lambda: restored() or failed(), timeout=180)
        if not restored():
            self.shot("b-restore-failed")
            raise AssertionError("the restore failed three times with the password typed afresh each time")
        # The restored settings have not seen the first-run wizard on this computer; it has no
        # recovery key to show, since none was made here.
        self.wait("the wizard", lambda: self.colour_at(430, 400, "accent"), timeout=120)
        self.walk_wizard(recovery_key=False)
        self.shot("b-restored")
        device_b = self.sync_state()["device_id"]
        assert device_b != device_a

        # A page written on B goes up with B's cycle, 15 s after the last write.
        before = self.service.state()["current_version"]
        self.click(131, 148)  # + New
        self.wait("a new page file", lambda: len(self.pages_in("general")) == 2)
        self.wait("the page's editor", lambda: self.colour_in((700, 5, 1000, 45), "accent"))
        self.click(500, 200)
        for line in ["# Crossing", CROSSING]:
            self.type(line)
            self.key("Return")
        self.key("ctrl+s")
        self.wait("the saved page", lambda: self.page_with(CROSSING) is not None)
        self.shot("b-page-written")
        # The new page is committed once empty and again with its text; a cycle between the two
        # pushes the empty one, so the push waited for is the one of the commit with the text.
        self.wait("B's push of the page's text", lambda: self.committed_with(CROSSING)
                  and (st := self.service.state())["current_version"] > before
                  and st["versions"][-1]["device_id"] == device_b
                  and st["versions"][-1]["head_oid"] == self.head(), timeout=120)
        self.wait("the sync line's dot", lambda: self.colour_in(SIDEBAR_FOOT, "success"))
        self.shot("b-pushed")
        self.end_program()

        # A again: "Sync now" brings the page down.
        self.home = self.home_a
        assert self.page_with(CROSSING) is None
        self.start()
        self.unlock_at_gate()
        self.sync_until("B's page in A's vault", lambda: self.page_with(CROSSING) is not None)
        self.wait("A's position at B's push", lambda: (self.sync_state() or {}).get("last_synced_version")
                  == self.service.state()["current_version"])
        self.shot("a-pulled")

if __name__ == "__main__":
    sys.exit(window_flow.main(SyncFlow, __doc__, ("xdotool", "gnome-keyring-daemon", "dbus-send")))
