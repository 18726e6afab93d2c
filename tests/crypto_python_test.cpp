// Cross-implementation checks of the key and sealed formats against Python's cryptography and
// argon2 packages: Python opens what our code wrote, and our code opens what Python wrote.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/crypto/aead.h"
#include "core/crypto/device_key.h"
#include "core/crypto/kdf.h"
#include "core/crypto/key_file.h"
#include "core/crypto/sealed.h"
#include "core/util/encoding.h"
#include "core/vault/atomic_write.h"
#include "core/vault/settings_file.h"
#include "tests/peer.h"

namespace fs = std::filesystem;
using namespace sorvel::core;

namespace {

// Two tests exchange files with a Python child process through a scratch directory. In the first,
// the C++ side writes its `ours.*` files under one master key, runs the embedded script on them,
// and then reads the `py.*` files that the script made under a second key. The order is fixed: the
// script needs its inputs on disk, and the readers need its outputs. The second test writes a
// settings file and lets a short script check its keys and value types. Both judge the child by
// its printed text.
constexpr const char* kPython = "/usr/bin/python3";

// Reads the files our side wrote and checks them with the documented layouts, then writes its
// own. The group-key label is the program's constant.
constexpr const char* kScript = R"PY(
import hashlib, os, sys
from argon2.low_level import hash_secret_raw, Type
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives import serialization
import base64

d = sys.argv[1]
def rd(n): return open(os.path.join(d, n), 'rb').read()
def wr(n, b): open(os.path.join(d, n), 'wb').write(b)
def kdf(pw, salt): return hash_secret_raw(pw, salt, time_cost=3, memory_cost=65536, parallelism=4, hash_len=32, type=Type.ID, version=19)

master = bytes.fromhex(rd('ours.master').decode())
f = rd('ours.key')
assert len(f) == 77 and f[0] == 1
kek = kdf(b'correct horse battery', f[1:17])
assert AESGCM(kek).decrypt(f[17:29], f[29:], None) == master
print('ok key')

v = base64.b64decode(rd('ours.text'), validate=True)
assert AESGCM(master).decrypt(v[:12], v[12:], None).decode('utf-8') == 'h\u00e9llo secret'
print('ok text')

a = rd('ours.att')
assert a[:16] == b'SORVEL-SEALED-1\n'
assert AESGCM(master).decrypt(a[16:28], a[28:], a[:16]) == b'attachment \x00\x01\x02'
print('ok attachment')

e = rd('ours.env')
assert e[:6] == b'SSYNC1' and e[6] == 1 and e[7] == 2 and e[20:28] == b'abc\0\0\0\0\0' and e[28:32] == b'\0\0\0\0'
assert AESGCM(master).decrypt(e[8:20], e[32:], e[:32]) == b'bundle bytes' * 10
print('ok envelope')

w = rd('ours.wrapped')
assert w[:20] == b'SORVEL-WRAPPED-KEY-1' and len(w) == 80
assert AESGCM(master).decrypt(w[20:32], w[32:], w[:20]) == bytes(range(32))
print('ok wrapped')

doc = rd('ours.dev')
assert len(doc) == 83
# OpenSSL 3.0 (and so this package) does not load the version-2 form with its public key,
# so the document is checked by its layout and the seed.
assert doc[:16] == bytes.fromhex('3051020101300506032b657004220420') and doc[48:51] == b'\x81\x21\x00'
priv = Ed25519PrivateKey.from_private_bytes(doc[16:48])
pub = priv.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
assert pub == doc[51:]
Ed25519PublicKey.from_public_bytes(pub).verify(rd('ours.sig'), b'device message')
print('ok device')

salt = hashlib.sha256(b'sorvel-sync-group:' + 'group-\u00e9'.encode()).digest()[:16]
assert kdf(b'group password', salt).hex() == rd('ours.group').decode()
print('ok group')

m2 = os.urandom(32)
wr('py.master', m2.hex().encode())
salt, nonce = os.urandom(16), os.urandom(12)
wr('py.key', b'\x01' + salt + nonce + AESGCM(kdf(b'py password \xe2\x9c\x93', salt)).encrypt(nonce, m2, None))
n = os.urandom(12)
wr('py.text', base64.b64encode(n + AESGCM(m2).encrypt(n, 'from python \u2713'.encode(), None)))
n = os.urandom(12)
wr('py.att', b'SORVEL-SEALED-1\n' + n + AESGCM(m2).encrypt(n, b'\x89PNG py', b'SORVEL-SEALED-1\n'))
n = os.urandom(12)
hdr = b'SSYNC1\x01\x01' + n + b'\0' * 12
wr('py.env', hdr + AESGCM(m2).encrypt(n, b'py bundle', hdr))
n = os.urandom(12)
wr('py.wrapped', b'SORVEL-WRAPPED-KEY-1' + n + AESGCM(m2).encrypt(n, b'\x07' * 32, b'SORVEL-WRAPPED-KEY-1'))
k = Ed25519PrivateKey.generate()
seed = k.private_bytes(serialization.Encoding.Raw, serialization.PrivateFormat.Raw, serialization.NoEncryption())
kpub = k.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
wr('py.dev', bytes.fromhex('3051020101300506032b657004220420') + seed + b'\x81\x21\x00' + kpub)
wr('py.sig', k.sign(b'device message'))
print('done')
)PY";

// Dereferences the read result unchecked, so the file must exist. The test calls it only once
// "done" has been seen, which the script prints after its last write.
std::string slurp(const fs::path& p) { return *read_whole_file(p); }
// Callers may pass a temporary string, since it lives until the end of the full expression and so
// outlasts the call that takes the view.
ByteView bv(const std::string& s) { return as_bytes(s); }

// Collects standard output up to end of file and keeps the trailing newline. The exit status is
// dropped, and standard error arrives only if the command redirects it.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  // A failed start looks like a command that printed nothing, which every caller's text check
  // rejects.
  if (!f) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  ::pclose(f);
  // `pclose` has waited for the child by now, so the files it wrote are complete when the caller
  // goes on.
  return out;
}

// Importing both packages is the real check: a failed import prints no "1", and the result is then
// an empty string. The comparison includes the newline because `run` keeps it.
bool python_ready() {
  if (::access(kPython, X_OK) != 0) return false;
  return run(std::string(kPython) + " -c 'import argon2, cryptography; print(1)' 2>/dev/null") ==
         "1\n";
}

TEST(CryptoPythonPeer, FormatsOpenBothWays) {
  SORVEL_REQUIRE_PEER(python_ready(),
                      "/usr/bin/python3 with python3-cryptography and python3-argon2");
  // The process id keeps test processes running at the same time apart. A failed ASSERT returns
  // before the final removal, so the files stay behind, and a later run that gets the same id
  // clears them first.
  fs::path d = fs::temp_directory_path() / ("sorvel-pycross-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  // ASSERT_TRUE leaves only this lambda, not the test. After a failed write the test goes on, and
  // the script then stops at the missing file.
  auto put = [&](const std::string& name, ByteView b) { ASSERT_TRUE(atomic_write(d / name, b)); };

  // The script expects 77 bytes: version 1, salt 16, nonce 12, and the 32-byte master key with its
  // 16-byte tag.
  auto master = create_key_file("correct horse battery", d / "ours.key");
  ASSERT_TRUE(master);
  ByteView mk = master->span();
  put("ours.master", bv(hex_encode(mk)));
  put("ours.text", bv(*encrypt_string(mk, "h\xC3\xA9llo secret")));
  // The explicit length keeps the zero byte and what follows it: 11 characters of text and 3
  // binary bytes make 14.
  put("ours.att", *seal_attachment(mk, bv(std::string("attachment \0\1\2", 14))));
  std::string bundle;
  for (int i = 0; i < 10; ++i) bundle += "bundle bytes";
  // The script wants type byte 2 here and "abc" zero-padded to 8 bytes at offset 20. It passes the
  // whole 32-byte header as associated data, so a change to any header byte breaks decryption.
  put("ours.env", *seal_bundle_envelope(mk, bv(bundle), kBundleSnapshot, bv("abc")));
  Bytes inner(32);
  for (int i = 0; i < 32; ++i) inner[i] = static_cast<std::uint8_t>(i);
  // Expected size is 80: a 20-byte label, 12-byte nonce, 32-byte key and 16-byte tag.
  put("ours.wrapped", *wrap_key(mk, inner));
  auto dev = *generate_device_key();
  put("ours.dev", dev.span());
  put("ours.sig", *sign_with_device_key(dev.span(), bv("device message")));
  // Both sides must hash the same UTF-8 bytes of the group name, because the salt is the first 16
  // bytes of a SHA-256 over the label and that name.
  put("ours.group",
      bv(hex_encode(derive_sync_group_key("group password", "group-\xC3\xA9")->span())));
  // The temporary stream closes at the end of this statement, so the script is fully on disk
  // before Python starts.
  std::ofstream(d / "check.py") << kScript;

  std::string out =
      run(std::string(kPython) + " " + (d / "check.py").string() + " " + d.string() + " 2>&1");
  // A failed Python assertion ends the script before "done", and its traceback, merged in by
  // `2>&1`, becomes the failure message.
  ASSERT_NE(out.find("done"), std::string::npos) << out;

  Bytes m2 = *hex_decode(slurp(d / "py.master"));
  auto key = read_key_file("py password \xE2\x9C\x93", d / "py.key");
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(hex_encode(key->span()), hex_encode(m2));
  EXPECT_EQ(decrypt_string(m2, slurp(d / "py.text"))->view(), "from python \xE2\x9C\x93");
  EXPECT_EQ(*open_attachment(m2, bv(slurp(d / "py.att"))),
            Bytes({0x89, 'P', 'N', 'G', ' ', 'p', 'y'}));
  auto env = open_bundle_envelope(m2, bv(slurp(d / "py.env")));
  ASSERT_TRUE(env);
  // Python wrote type 1, while the envelope made above carries type 2, so the two directions cover
  // different type bytes.
  EXPECT_EQ(env->type, 1);
  EXPECT_EQ(std::string(env->bundle.begin(), env->bundle.end()), "py bundle");
  EXPECT_EQ(hex_encode(open_wrapped_key(m2, bv(slurp(d / "py.wrapped")))->span()),
            hex_encode(Bytes(32, 7)));
  std::string sig = slurp(d / "py.sig");
  // Ed25519 signatures are deterministic, so the same key and message must give identical bytes
  // and a plain comparison is enough.
  EXPECT_EQ(*sign_with_device_key(bv(slurp(d / "py.dev")), bv("device message")),
            Bytes(sig.begin(), sig.end()));
  fs::remove_all(d);
}

// The settings file as written reads back in Python with every key once, in declaration order.
TEST(CryptoPythonPeer, SettingsFileReadsInPython) {
  // The script uses only Python's standard library, so the interpreter alone is required here.
  SORVEL_REQUIRE_PEER(::access(kPython, X_OK) == 0, "/usr/bin/python3");
  fs::path d = fs::temp_directory_path() / ("sorvel-pycfg-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d / ".zuzovidodod");
  VaultConfig c;
  // With the pairs hook below, this nested object reads back as the list `[('math', False)]`
  // rather than a dict.
  c.markdown_extensions = std::map<std::string, bool>{{"math", false}};
  c.user_email = "j\xC3\xBCrgen@example.org";
  ASSERT_TRUE(write_config(d, c));
  // The pairs hook keeps duplicate keys visible, which a plain dict would silently merge. The
  // count of 53 must change whenever a key is added to or removed from the written file. The type
  // checks need 1.0 written with its decimal point and 14 without one, since Python reads those as
  // float and int.
  std::string script =
      "import json,sys\n"
      "pairs = json.load(open(sys.argv[1], encoding='utf-8'), object_pairs_hook=lambda p: p)\n"
      "keys = [k for k, _ in pairs]\n"
      "assert len(keys) == 53 and len(set(keys)) == 53, keys\n"
      "d = dict(pairs)\n"
      "assert keys[0] == 'vault_version' and keys[-1] == 'window_y'\n"
      "assert d['ui_scale'] == 1.0 and isinstance(d['ui_scale'], float)\n"
      "assert d['editor_font_size'] == 14 and isinstance(d['editor_font_size'], int)\n"
      "assert d['vault_id'] is None and d['markdown_extensions'] == [('math', False)]\n"
      "assert d['user_email'] == 'j\\u00fcrgen@example.org'\n"
      "print(','.join(keys))\n";
  std::ofstream(d / "check.py") << script;
  std::string out = run(std::string(kPython) + " " + (d / "check.py").string() + " " +
                        config_path(d).string() + " 2>&1");
  // Output that starts with these keys also shows that the assertions held, since the script
  // prints the key list last.
  ASSERT_TRUE(out.starts_with("vault_version,vault_id,theme,editor_font_size,")) << out;
  fs::remove_all(d);
}

}  // namespace
