// Share packages against an independent sealer and opener in Python (argon2-cffi's
// hash_secret_raw and cryptography's AESGCM), and the key derivation against the `argon2`
// command: our packages open there, theirs open here.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/crypto/aead.h"
#include "core/share/share_open.h"
#include "core/share/share_package.h"
#include "core/util/clock.h"
#include "core/util/encoding.h"
#include "core/util/file.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace fs = std::filesystem;
using namespace sorvel::core;

namespace {

using sorvel::testing::kPython;
using sorvel::testing::stdout_of;

// Runs with the shared directory as its argument: it opens the two `ours-*` packages and prints
// their payloads, writes the two `py-*` packages, and prints `done` last, so a failed assertion or
// decryption ends it without that word. The outer object is read as a list of pairs to check
// member order, the inner one through `pairs` to reject duplicate keys. The sealed payload is a
// 12-byte nonce, the ciphertext and a 16-byte tag, hence the 28 bytes beyond the plain text.
constexpr const char* kScript = R"PY(
import base64, json, os, sys
from argon2.low_level import hash_secret_raw, Type
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

d = sys.argv[1]
def kdf(code, salt):
    return hash_secret_raw(code.encode('utf-8'), salt, time_cost=3, memory_cost=65536, parallelism=4,
                           hash_len=32, type=Type.ID, version=19)
def pairs(p):
    keys = [k for k, _ in p]
    assert len(keys) == len(set(keys)), keys
    return dict(p)

for name, code in (('ours-page.json', 'c\u00f6de \u2713 ok'), ('ours-secret.json', 'eight888')):
    text = open(os.path.join(d, name), encoding='utf-8').read()
    raw = json.loads(text, object_pairs_hook=lambda p: p)
    keys = [k for k, _ in raw]
    assert keys[0] == 'sorvel_share' and keys[-2:] == ['salt', 'payload'], keys
    pkg = dict(raw)
    salt = base64.b64decode(pkg['salt'], validate=True)
    sealed = base64.b64decode(pkg['payload'], validate=True)
    assert len(salt) == 16 and len(pkg['salt']) == 24
    plain = AESGCM(kdf(code, salt)).decrypt(sealed[:12], sealed[12:], None).decode('utf-8')
    assert len(sealed) == len(plain.encode('utf-8')) + 28
    payload = json.loads(plain, object_pairs_hook=pairs)
    print(pkg['type'], json.dumps(payload, ensure_ascii=False, sort_keys=False))

def seal(kind, title, code, payload, expires=None):
    salt, nonce = os.urandom(16), os.urandom(12)
    if expires: payload['expires_at'] = expires
    text = json.dumps(payload, separators=(',', ':'), ensure_ascii=False).encode('utf-8')
    pkg = {'sorvel_share': 1, 'type': kind, 'created_at': '2025-03-01T09:30:00Z'}
    if expires: pkg['expires_at'] = expires
    pkg.update({'title': title, 'salt': base64.b64encode(salt).decode(),
                'payload': base64.b64encode(nonce + AESGCM(kdf(code, salt)).encrypt(nonce, text, None)).decode()})
    return json.dumps(pkg)

open(os.path.join(d, 'py-page.json'), 'w').write(seal('page', 'Py page', 'python code', {
    'title': 'Py page', 'tags': ['x', 'y'], 'folder': 'from/py', 'content': 'caf\u00e9 :::secret[k]\nv: 1\n:::'},
    '2099-01-01T00:00:00.5Z'))
open(os.path.join(d, 'py-secret.json'), 'w').write(seal('secret', 'a]b', 'python code', {
    'label': 'a]b\\:::', 'fields': [{'key': 'u', 'value': 'v:w'}, {'value': 'only', 'key': ''}]}))
print('done')
)PY";

TEST(SharePythonPeer, PackagesOpenBothWays) {
  SORVEL_REQUIRE_PEER(sorvel::testing::python_has("argon2, cryptography"), "/usr/bin/python3 with python3-cryptography and python3-argon2");
  fs::path d = fs::temp_directory_path() / ("sorvel-pyshare-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  // A fixed time makes the expiry predictable: the page share below expires 86400 seconds and 250
  // ms after this clock, so it is still valid when sealed.
  ManualClock clock(UtcTime{1'740'821'400, 0});
  // The literals are split after `\xB6` because a hex escape takes in every hex digit that
  // follows; joined, the `d` and `e` of the next letters would become part of the escape.
  auto page = seal_page_share("c\xC3\xB6" "de \xE2\x9C\x93 ok", "T\xC3\xAF", {"a"}, "f", "b\xC3\xB6" "dy \xF0\x9F\x98\x80",
                              UtcTime{1'740'907'800, 250'000'000}, clock);
  auto secret = seal_secret_share("eight888", "L]:::", {{"k", "v:1"}, {"", "x"}}, std::nullopt, clock);
  ASSERT_TRUE(page && secret);
  // Each stream is a temporary, destroyed at the end of its statement, so the file is flushed and
  // closed before Python reads it.
  std::ofstream(d / "ours-page.json") << share_package_json(*page);
  std::ofstream(d / "ours-secret.json") << share_package_json(*secret);
  std::ofstream(d / "check.py") << kScript;
  // Standard error is merged in, so a Python traceback lands in `out` and shows up in the failure
  // messages.
  std::string out = stdout_of(std::string(kPython) + " " + (d / "check.py").string() + " " + d.string() + " 2>&1");
  ASSERT_NE(out.find("done"), std::string::npos) << out;
  // Python prints the members in the order they were sealed, so this checks order as well as
  // content. The 250'000'000 nanoseconds of the expiry appear as `.250Z`.
  EXPECT_NE(out.find("page {\"title\": \"T\xC3\xAF\", \"tags\": [\"a\"], \"folder\": \"f\", \"content\": \"b\xC3\xB6"
                     "dy \xF0\x9F\x98\x80\", \"expires_at\": \"2025-03-02T09:30:00.250Z\"}"),
            std::string::npos)
      << out;
  // The closing brace right after `fields` shows that a share sealed with `std::nullopt` carries
  // no `expires_at` member.
  EXPECT_NE(out.find("secret {\"label\": \"L]:::\", \"fields\": [{\"key\": \"k\", \"value\": \"v:1\"}, {\"key\": \"\", "
                     "\"value\": \"x\"}]}"),
            std::string::npos)
      << out;

  // Dereferences without checking, which rests on the `done` assertion above: the script prints
  // that word after writing both files.
  auto read = [&](const char* name) { return read_share_package(*read_whole_file(d / name)).value(); };
  auto py_page = open_share_package(read("py-page.json"), "python code", clock.now());
  ASSERT_TRUE(py_page) << py_page.error().text;
  // The payload is not handed back as it was sealed: `type` is put in front, and the fraction
  // `.5Z` comes back with three digits as `.500Z`.
  EXPECT_EQ(*py_page, "{\"type\":\"page\",\"title\":\"Py page\",\"tags\":[\"x\",\"y\"],\"folder\":\"from/py\","
                      "\"content\":\"caf\xC3\xA9 :::secret[k]\\nv: 1\\n:::\",\"expires_at\":\"2099-01-01T00:00:00.500Z\"}");
  auto py_secret = open_share_package(read("py-secret.json"), "python code", clock.now());
  ASSERT_TRUE(py_secret) << py_secret.error().text;
  // Python sealed the second field as `value` then `key`; it comes back as `key` then `value`, so
  // the field order of the output does not depend on the sealer.
  EXPECT_EQ(*py_secret, R"({"type":"secret","label":"a]b\\:::","fields":[{"key":"u","value":"v:w"},{"key":"","value":"only"}]})");
  // The code is case-sensitive: one changed letter derives another key, and the open reports a
  // decryption error.
  EXPECT_EQ(open_share_package(read("py-secret.json"), "python codE", clock.now()).error(), ShareError::decryption());
  fs::remove_all(d);
}

// A package sealed under the key that the `argon2` command derives opens under the code.
TEST(SharePythonPeer, ArgonCommandDerivesTheShareKey) {
  SORVEL_REQUIRE_PEER(::sorvel::testing::have_program("argon2"), "the argon2 command");
  // Exactly 16 bytes, the salt length the Python script also requires of our packages.
  const std::string salt = "sixteen-byte-slt";
  // The octal escapes spell the same UTF-8 bytes as the code given to `open_share_package` below.
  // `printf` adds no newline, which would count as part of the password. `-m 16` means 2^16 KiB,
  // the 65536 of the script's `memory_cost`, and `-r` prints the bare hash in hex.
  std::string hex = stdout_of("printf '\\160\\303\\244\\163\\163 \\342\\234\\223 8' | argon2 '" + salt +
                        "' -id -t 3 -m 16 -p 4 -l 32 -r 2>&1");
  while (!hex.empty() && hex.back() == '\n') hex.pop_back();
  auto key = hex_decode(hex);
  // Because standard error is merged in, a complaint from the command fails the decoding or the
  // length check and is printed here.
  ASSERT_TRUE(key && key->size() == 32) << hex;
  const std::string payload = R"({"label":"L","fields":[]})";
  // Filled in by hand instead of through `seal_secret_share`, so that the key comes from the
  // command and not from our own derivation.
  SharePackage p;
  p.type = "secret";
  p.title = "L";
  p.salt = base64_encode(salt);
  p.payload = base64_encode(*encrypt_with_random_nonce(*key, as_bytes(payload)));
  auto opened = open_share_package(p, "p\xC3\xA4ss \xE2\x9C\x93 8", utc_now());
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(*opened, R"({"type":"secret","label":"L","fields":[]})");
}

}  // namespace
