#!/usr/bin/python3
"""A local stand-in of the hosted sync service, for the tests.

It serves one account (one credential, one vault id, one sync group) on 127.0.0.1 and checks
every request the way the service does: the bearer credential, a time stamp within five minutes,
a nonce never seen before, and the signature - Ed25519 by the device's registered key over the
method, the path with its query, the body, the device id, the time stamp and the nonce, or an
HMAC-SHA256 keyed by the credential over the same with the path cut before "?" (always for
registration, otherwise only for a device registered without a key).

The vault store keeps versions 1..N of sealed bundles with the version check of a push
(`expected_previous_version`, 409), the quota (413), `force_reset`, reset, the manifest, usage,
the restore key and the password-change notice; the device list and removal; and the unsigned
account link of a new computer, whose verification answers the account credential, the group
and the restore key; and an OAuth 2.0 authorisation and token endpoint pair (/oauth/...). Routes under /__test__/ (unsigned) let a test
read the state, export the stored bundles opened with a group key, read an e-mailed code, set
options and arm one-shot faults ("status <route>" answers that route once with the given status;
"older_bytes <n>" answers a pull of version n with the stored bytes of the version given;
"hold_manifest" {"device", "after"} holds that device's manifest read after that many more of
its reads, "hold_reset" the next reset and "hold_pull" the next bundle download, until the test
releases it at /__test__/release).

Started as `sync_service.py --token T --vault-id V --group-id G`; prints "PORT <n>" once it
listens and ends when its standard input closes.
"""

import argparse
import base64
import hashlib
import hmac
import json
import os
import secrets
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

TIME_WINDOW_MS = 5 * 60 * 1000


def now_text():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


class Reply(Exception):
    """Ends a request with this status and body."""

    def __init__(self, status, body=b"", content_type="application/json"):
        super().__init__(status)
        self.status = status
        self.body = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.content_type = content_type


class Cut(Exception):
    """Ends a request by closing the connection without an answer."""


class Account:
    def __init__(self, token, vault_id, group_id):
        self.cond = threading.Condition()
        self.token = token
        self.vault_id = vault_id
        self.group_id = group_id
        self.devices = {}    # id -> {"name", "platform", "key": bytes or None, "sync_version", "last_seen"}
        self.pending = {}    # pending id -> registration waiting for its code
        self.versions = []   # {"version", "type", "blob", "device_id", "created_at", "head_oid"}
        self.current = 0
        self.latest_snapshot = 0
        self.quota = 1 << 40
        self.restore_key = None
        self.password_changes = 0
        self.nonces = set()
        self.require_code = False
        self.reregister = "accept"  # for a known device: "accept", "pending" or "refuse"
        self.alias_keys = False     # list the manifest under "blobs" with "blob_path", "blob_type"
        self.hidden = set()         # versions left out of the manifest
        self.faults = {}            # name -> argument (one-shot)
        self.held = False           # a push is held until released
        self.release = False
        self.requests = []          # (method, path) of every signed request
        self.email = None           # the account's address (None: any address links)
        self.links = {}             # pending link id -> link waiting for its code
        self.oauth_codes = {}       # authorisation code -> its PKCE challenge and client
        self.oauth_secret = "client-secret-1"

    def take_fault(self, name):
        return self.faults.pop(name, None)

    def wait_for_release(self):
        """Holds the calling request (its lock held) until the test releases it."""
        self.held = True
        self.cond.notify_all()
        self.cond.wait_for(lambda: self.release, timeout=60)
        self.held = False
        self.release = False

    def hold_manifest_read(self, device):
        hold = self.faults.get("hold_manifest")
        if hold is None or hold["device"] != device:
            return
        if hold["after"] > 0:
            hold["after"] -= 1
            return
        del self.faults["hold_manifest"]
        self.wait_for_release()

    def used_bytes(self):
        return sum(len(v["blob"]) for v in self.versions)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    account = None  # set by main

    def log_message(self, fmt, *args):
        pass

    # Plumbing.

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n > 0 else b""

    def send(self, status, body=b"", content_type="application/json"):
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204:
            self.wfile.write(body)

    def cut(self, partial=b"", announced=None):
        """Closes the connection; with `partial`, after announcing more body than it sends."""
        if announced is not None:
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(announced))
            self.end_headers()
            self.wfile.write(partial)
            self.wfile.flush()
        self.close_connection = True
        try:
            self.connection.shutdown(2)
        except OSError:
            pass

    def do_GET(self):
        self.route("GET")

    def do_POST(self):
        self.route("POST")

    def do_PUT(self):
        self.route("PUT")

    def do_DELETE(self):
        self.route("DELETE")

    def route(self, method):
        body = self.body()
        url = urlsplit(self.path)
        try:
            if url.path.startswith("/__test__/"):
                self.test_route(method, url, body)
                return
            name = ROUTES.get((method, url.path))
            if name is None and method == "DELETE" and url.path.startswith("/api/v2/devices/"):
                name = "devices_remove"
            if name in UNSIGNED:
                getattr(self, name)(body)
                return
            if name is None:
                raise Reply(404, b"no such route", "text/plain")
            registration = url.path in ("/api/v2/devices/register", "/api/v2/devices/verify")
            device = self.check_signature(method, body, registration)
            with self.account.cond:
                status = self.account.take_fault("status " + name)
            if status is not None:
                raise Reply(int(status), b"refused by the test", "text/plain")
            with self.account.cond:
                canned = self.account.take_fault("body " + name)
            if canned is not None:
                raise Reply(200, canned.encode())
            getattr(self, name)(parse_qs(url.query), body, device)
        except Reply as r:
            self.send(r.status, r.body, r.content_type)
        except Cut:
            self.cut()

    # Signatures.

    def check_signature(self, method, body, registration):
        a = self.account
        h = self.headers
        if h.get("Authorization") != "Bearer " + a.token:
            raise Reply(401, b"invalid account credential", "text/plain")
        device_id = h.get("X-Device-Id") or ""
        ts = h.get("X-Timestamp") or ""
        nonce = h.get("X-Nonce") or ""
        sig = h.get("X-Signature") or ""
        if not ts.isdigit() or abs(int(ts) - int(time.time() * 1000)) > TIME_WINDOW_MS:
            raise Reply(401, b"stale or missing timestamp", "text/plain")
        if len(nonce) != 32 or any(c not in "0123456789abcdef" for c in nonce):
            raise Reply(401, b"bad nonce", "text/plain")
        with a.cond:
            if nonce in a.nonces:
                raise Reply(401, b"replayed nonce", "text/plain")
            a.nonces.add(nonce)
            a.requests.append((method, self.path))
            known = a.devices.get(device_id)
        tail = device_id.encode() + ts.encode() + nonce.encode()
        scheme = h.get("X-Signature-Scheme")
        if registration or (known is not None and known["key"] is None):
            if scheme is not None:
                raise Reply(401, b"this call is signed with the account credential", "text/plain")
            cut = self.path.split("?", 1)[0]
            text = body.decode("utf-8", errors="replace").encode("utf-8")
            want = hmac.new(a.token.encode(), method.encode() + cut.encode() + text + tail,
                            hashlib.sha256).hexdigest()
            if not hmac.compare_digest(want, sig):
                raise Reply(401, b"bad signature", "text/plain")
            return device_id
        if known is None:
            raise Reply(403, b"unknown device", "text/plain")
        if scheme != "ed25519":
            raise Reply(401, b"this device signs with its key", "text/plain")
        try:
            raw = base64.b64decode(sig, validate=True)
            Ed25519PublicKey.from_public_bytes(known["key"]).verify(
                raw, method.encode() + self.path.encode() + body + tail)
        except (InvalidSignature, ValueError):
            raise Reply(401, b"bad signature", "text/plain")
        with a.cond:
            known["last_seen"] = now_text()
        return device_id

    # Devices.

    def register(self, device_id, name, platform, key):
        a = self.account
        a.devices[device_id] = {"name": name, "platform": platform, "key": key,
                                "sync_version": 0, "last_seen": now_text()}
        return {"group_id": a.group_id, "device_id": device_id, "current_version": a.current}

    def devices_register(self, query, body, device):
        a = self.account
        req = json.loads(body)
        key = base64.b64decode(req["signing_key"]) if req.get("signing_key") else None
        with a.cond:
            known = req["device_id"] in a.devices
            if known and a.reregister == "refuse":
                raise Reply(403, b"device identity replaced", "text/plain")
            if a.require_code or (known and a.reregister == "pending"):
                pending_id = secrets.token_hex(8)
                a.pending[pending_id] = dict(req, code="%06d" % secrets.randbelow(10 ** 6), key=key)
                raise Reply(202, {"pending_device_id": pending_id, "email_hint": "u***@example.invalid"})
            raise Reply(200, self.register(req["device_id"], req["name"], req["platform"], key))

    def devices_verify(self, query, body, device):
        a = self.account
        req = json.loads(body)
        with a.cond:
            p = a.pending.get(req["pending_device_id"])
            if p is None or p["code"] != req["code"]:
                raise Reply(400, b"wrong code", "text/plain")
            del a.pending[req["pending_device_id"]]
            key = base64.b64decode(req["signing_key"]) if req.get("signing_key") else p["key"]
            raise Reply(200, self.register(p["device_id"], p["name"], p["platform"], key))

    def devices_list(self, query, body, device):
        a = self.account
        with a.cond:
            raise Reply(200, {"devices": [
                {"device_id": k, "name": d["name"], "platform": d["platform"],
                 "sync_version": d["sync_version"], "last_seen": d["last_seen"]}
                for k, d in a.devices.items()]})

    def devices_remove(self, query, body, device):
        a = self.account
        target = unquote(urlsplit(self.path).path[len("/api/v2/devices/"):])
        with a.cond:
            if a.devices.pop(target, None) is None:
                raise Reply(404, b"no such device", "text/plain")
        raise Reply(204)

    # Account link (unsigned: the new computer has no credential yet).

    def account_link(self, body):
        a = self.account
        req = json.loads(body)
        with a.cond:
            fault = a.take_fault("link")
            if fault is not None:
                raise Reply(int(fault.split(" ", 1)[0]), fault.split(" ", 1)[1].encode(), "application/json")
            if a.email is not None and req["email"] != a.email:
                raise Reply(404, {"error": "no account for this address"})
            pending_id = secrets.token_hex(8)
            a.links[pending_id] = dict(req, code="%06d" % secrets.randbelow(10 ** 6))
        raise Reply(200, {"pending_id": pending_id, "email_hint": "u***@example.invalid"})

    def account_link_verify(self, body):
        a = self.account
        req = json.loads(body)
        with a.cond:
            fault = a.take_fault("link_verify")
            if fault is not None:
                raise Reply(int(fault.split(" ", 1)[0]), fault.split(" ", 1)[1].encode(), "text/html")
            p = a.links.get(req["pending_id"])
            if p is None or p["code"] != req["code"]:
                raise Reply(400, {"error": "wrong code"})
            del a.links[req["pending_id"]]
            self.register(p["device_id"], p["device_name"], p["platform"],
                          base64.b64decode(req["signing_key"]))
            raise Reply(200, {"account_token": a.token, "group_id": a.group_id,
                              "vault_id": a.vault_id, "restore_key": a.restore_key})

    # A stand-in of the OAuth 2.0 authorisation and token endpoints (authorisation code with PKCE).

    def oauth_authorize(self, body):
        a = self.account
        q = parse_qs(urlsplit(self.path).query)
        one = lambda k: q.get(k, [None])[0]
        if one("response_type") != "code" or one("code_challenge_method") != "S256" or not one("code_challenge"):
            raise Reply(400, b"bad authorisation request", "text/plain")
        with a.cond:
            refusal = a.take_fault("oauth_refuse")
            code = secrets.token_hex(8)
            a.oauth_codes[code] = {"challenge": one("code_challenge"), "client_id": one("client_id"),
                                   "redirect_uri": one("redirect_uri")}
        target = one("redirect_uri") + "?" + ("error=" + refusal if refusal else "code=" + code) + "&state=" + one("state")
        self.send_response(302)
        self.send_header("Location", target)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def oauth_token(self, body):
        a = self.account
        form = parse_qs(body.decode())
        one = lambda k: form.get(k, [None])[0]
        with a.cond:
            grant = a.oauth_codes.pop(one("code") or "", None)
            if grant is None or one("grant_type") != "authorization_code":
                raise Reply(400, {"error": "invalid_grant"})
            challenge = base64.urlsafe_b64encode(hashlib.sha256(one("code_verifier").encode()).digest()).rstrip(b"=")
            if challenge.decode() != grant["challenge"] or one("redirect_uri") != grant["redirect_uri"] \
                    or one("client_id") != grant["client_id"] or one("client_secret") != a.oauth_secret:
                raise Reply(400, {"error": "invalid_client"})
        raise Reply(200, {"access_token": "access-" + one("code"), "refresh_token": "refresh-" + one("code"),
                          "expires_in": 3599, "token_type": "Bearer"})

    # Sync calls.

    def sync_status(self, query, body, device):
        a = self.account
        with a.cond:
            raise Reply(200, {
                "group_id": a.group_id, "current_version": a.current,
                "latest_snapshot_version": a.latest_snapshot,
                "devices": [{"device_id": k, "name": d["name"], "platform": d["platform"],
                             "sync_version": d["sync_version"], "last_seen": d["last_seen"]}
                            for k, d in a.devices.items()]})

    def sync_ack(self, query, body, device):
        a = self.account
        with a.cond:
            a.devices[device]["sync_version"] = json.loads(body)["version"]
        raise Reply(200, {})

    def sync_notify(self, query, body, device):
        a = self.account
        req = json.loads(body)
        with a.cond:
            other = a.take_fault("notify_version")
        raise Reply(200, {"version": other if other is not None else req["version"]})

    def sync_restore_key(self, query, body, device):
        a = self.account
        with a.cond:
            a.restore_key = json.loads(body)["restore_key"]
        raise Reply(200, {})

    def sync_password_changed(self, query, body, device):
        if body != b"{}":
            raise Reply(400, {"error": "the notice's body is an empty object"})
        a = self.account
        with a.cond:
            a.password_changes += 1
        raise Reply(200, {})

    # Vault store.

    def entry(self, v):
        a = self.account
        if a.alias_keys:
            return {"version": v["version"], "blob_path": "blobs/%d" % v["version"],
                    "size_bytes": len(v["blob"]), "device_id": v["device_id"],
                    "blob_type": v["type"], "created_at": v["created_at"]}
        return {"version": v["version"], "blob_key": "blobs/%d" % v["version"],
                "size_bytes": len(v["blob"]), "device_id": v["device_id"],
                "bundle_type": v["type"], "created_at": v["created_at"]}

    def vault_manifest(self, query, body, device):
        a = self.account
        with a.cond:
            a.hold_manifest_read(device)
            fault = a.take_fault("manifest")
            if fault == "html502":
                raise Reply(502, b"<html><body>Bad Gateway</body></html>", "text/html")
            if fault == "garbage":
                raise Reply(200, b"<html>not json</html>", "text/html")
            if fault == "duplicate_keys":
                raise Reply(200, ('{"vault_id":"%s","current_version":%d,"current_version":%d}'
                                  % (a.vault_id, a.current, a.current)).encode())
            snaps = [v for v in a.versions if v["type"] == "snapshot"]
            snapshot = None
            if snaps:
                s = snaps[-1]
                snapshot = {"version": s["version"], "blob_key": "blobs/%d" % s["version"],
                            "size_bytes": len(s["blob"]), "created_at": s["created_at"]}
            listed = [self.entry(v) for v in a.versions if v["version"] not in a.hidden]
            raise Reply(200, {"vault_id": a.vault_id, "current_version": a.current,
                              "latest_snapshot_version": a.latest_snapshot,
                              ("blobs" if a.alias_keys else "bundles"): listed,
                              "snapshot": snapshot})

    def vault_pull(self, query, body, device):
        a = self.account
        version = int(query["version"][0])
        with a.cond:
            if a.take_fault("hold_pull") is not None:
                a.wait_for_release()
            found = [v for v in a.versions if v["version"] == version]
            truncated = a.take_fault("pull") == "truncated"
            older = a.take_fault("older_bytes %d" % version)
            if older is not None:
                found = [v for v in a.versions if v["version"] == int(older)]
        if not found:
            raise Reply(404, b"no such version", "text/plain")
        blob = found[0]["blob"]
        if truncated:
            self.cut(blob[: len(blob) // 2], len(blob))
            return
        raise Reply(200, blob, "application/octet-stream")

    def vault_push(self, query, body, device):
        a = self.account
        version = int(query["version"][0])
        kind = query["bundle_type"][0]
        expected = int(query["expected_previous_version"][0]) if "expected_previous_version" in query else None
        force = query.get("force_reset", ["false"])[0] == "true"
        head = query.get("head_oid", [None])[0]
        with a.cond:
            fault = a.take_fault("push")
            if fault == "409_empty":
                raise Reply(409, b"", "text/plain")
            if fault == "409_html":
                raise Reply(409, b"<html><body>Conflict</body></html>", "text/html")
            if fault == "cut_before_store":
                raise Cut()
            if fault == "hold":
                a.wait_for_release()
            if not force and (expected != a.current or version != a.current + 1):
                raise Reply(409, {"current_version": a.current,
                                  "latest_snapshot_version": a.latest_snapshot,
                                  "client_expected_previous": expected})
            kept = [] if force else a.versions
            if sum(len(v["blob"]) for v in kept) + len(body) > a.quota:
                raise Reply(413, b"quota", "text/plain")
            a.versions = kept + [{"version": version, "type": kind, "blob": body, "device_id": device,
                                  "created_at": now_text(), "head_oid": head}]
            a.current = version
            if force:
                a.latest_snapshot = version if kind == "snapshot" else 0
            elif kind == "snapshot":
                a.latest_snapshot = version
            if fault == "cut_after_store":
                raise Cut()
        raise Reply(200, {"version": version})

    def vault_reset(self, query, body, device):
        a = self.account
        with a.cond:
            if a.take_fault("hold_reset") is not None:
                a.wait_for_release()
            a.versions = []
            a.current = 0
            a.latest_snapshot = 0
        raise Reply(204)

    def vault_usage(self, query, body, device):
        a = self.account
        with a.cond:
            raise Reply(200, {"used_bytes": a.used_bytes(), "quota_bytes": a.quota})

    # Test hooks.

    def test_route(self, method, url, body):
        a = self.account
        q = parse_qs(url.query)
        req = json.loads(body) if body else {}
        with a.cond:
            if url.path == "/__test__/state":
                raise Reply(200, {
                    "current_version": a.current, "latest_snapshot_version": a.latest_snapshot,
                    "versions": [{"version": v["version"], "type": v["type"], "device_id": v["device_id"],
                                  "size": len(v["blob"]), "head_oid": v["head_oid"]} for v in a.versions],
                    "devices": {k: {"has_key": d["key"] is not None, "sync_version": d["sync_version"],
                                    "name": d["name"]} for k, d in a.devices.items()},
                    "restore_key": a.restore_key, "password_changes": a.password_changes,
                    "requests": [[m, p] for m, p in a.requests], "held": a.held,
                    # The e-mailed codes waiting, for a test that never sees the pending id.
                    "codes": {k: p["code"] for k, p in a.pending.items()},
                    "link_codes": {k: p["code"] for k, p in a.links.items()}})
            if url.path == "/__test__/code":
                p = a.pending.get(q["pending_id"][0])
                raise Reply(200 if p else 404, {"code": p["code"]} if p else {})
            if url.path == "/__test__/link_code":
                p = a.links.get(q["pending_id"][0])
                raise Reply(200 if p else 404, {"code": p["code"]} if p else {})
            if url.path == "/__test__/config":
                for k in ("require_code", "reregister", "alias_keys", "quota", "email"):
                    if k in req:
                        setattr(a, k, req[k])
                if "hidden" in req:
                    a.hidden = set(req["hidden"])
                raise Reply(200, {})
            if url.path == "/__test__/fault":
                a.faults[req["name"]] = req.get("value")
                raise Reply(200, {})
            if url.path == "/__test__/wait_held":
                a.cond.wait_for(lambda: a.held, timeout=60)
                raise Reply(200, {"held": a.held})
            if url.path == "/__test__/release":
                a.release = True
                a.cond.notify_all()
                raise Reply(200, {})
            if url.path == "/__test__/blob":
                found = [v for v in a.versions if v["version"] == int(q["version"][0])]
                raise Reply(200 if found else 404, found[0]["blob"] if found else b"",
                            "application/octet-stream")
            if url.path == "/__test__/export":
                raise Reply(200, self.export(req["dir"], bytes.fromhex(req["group_key"])))
        raise Reply(404, b"no such test route", "text/plain")

    def export(self, folder, key):
        """Opens every stored envelope with the group key and writes its plain bundle."""
        out = []
        for v in self.account.versions:
            blob = v["blob"]
            item = {"version": v["version"], "type": v["type"]}
            try:
                if blob[:6] != b"SSYNC1" or blob[6] != 1 or blob[28:32] != b"\0\0\0\0":
                    raise ValueError("not an envelope")
                if blob[7] != (2 if v["type"] == "snapshot" else 1):
                    raise ValueError("type byte %d for a %s" % (blob[7], v["type"]))
                plain = AESGCM(key).decrypt(blob[8:20], blob[32:], blob[:32])
                path = os.path.join(folder, "%05d.bundle" % v["version"])
                with open(path, "wb") as f:
                    f.write(plain)
                item["file"] = path
            except Exception as e:  # reported to the test, which decides
                item["error"] = str(e) or type(e).__name__
            out.append(item)
        return {"bundles": out}


ROUTES = {
    ("GET", "/api/v2/sync/status"): "sync_status",
    ("POST", "/api/v2/sync/ack"): "sync_ack",
    ("POST", "/api/v2/sync/notify"): "sync_notify",
    ("PUT", "/api/v2/sync/restore-key"): "sync_restore_key",
    ("POST", "/api/v2/sync/password-changed"): "sync_password_changed",
    ("GET", "/api/v2/vault/manifest"): "vault_manifest",
    ("GET", "/api/v2/vault/pull"): "vault_pull",
    ("POST", "/api/v2/vault/push"): "vault_push",
    ("POST", "/api/v2/vault/reset"): "vault_reset",
    ("GET", "/api/v2/vault/usage"): "vault_usage",
    ("POST", "/api/v2/devices/register"): "devices_register",
    ("POST", "/api/v2/devices/verify"): "devices_verify",
    ("GET", "/api/v2/devices"): "devices_list",
    ("POST", "/api/v2/account/link"): "account_link",
    ("POST", "/api/v2/account/link/verify"): "account_link_verify",
    ("GET", "/oauth/authorize"): "oauth_authorize",
    ("POST", "/oauth/token"): "oauth_token",
}
UNSIGNED = {"account_link", "account_link_verify", "oauth_authorize", "oauth_token"}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--token", required=True)
    p.add_argument("--vault-id", required=True)
    p.add_argument("--group-id", required=True)
    args = p.parse_args()
    Handler.account = Account(args.token, args.vault_id, args.group_id)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    sys.stdin.read()  # the test holds the other end; its end ends this service
    os._exit(0)


if __name__ == "__main__":
    main()
