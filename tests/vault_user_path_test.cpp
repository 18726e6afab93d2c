// The vault as a user takes it, through the command functions: create, unlock, wrong passwords
// and the throttle, pages with secret blocks, a password change, the recovery key, lock and
// unlock again. Afterwards an independent Python reader of the formats (python3-cryptography
// and python3-argon2) opens the key file with the last password and every sealed value.

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/commands/media_commands.h"
#include "app/commands/page_commands.h"
#include "app/vault/password.h"
#include "app/vault/recovery_key.h"
#include "app/vault/test_env.h"
#include "app/vault/vault_lock.h"
#include "core/util/json.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::pw;

using testing::kPython;
using testing::stdout_of;

// Opens vault.key with the password, then every "enc:v1:" value of every page (block bodies and
// whole bodies) and every sealed attachment; prints what they hold as JSON.
constexpr const char* kReader = R"PY(
import base64, json, os, sys
from argon2.low_level import hash_secret_raw, Type
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
root, password = sys.argv[1], sys.argv[2].encode()
f = open(os.path.join(root, '.zuzovidodod', 'vault.key'), 'rb').read()
assert len(f) == 77 and f[0] == 1
kek = hash_secret_raw(password, f[1:17], time_cost=3, memory_cost=65536, parallelism=4, hash_len=32, type=Type.ID, version=19)
master = AESGCM(kek).decrypt(f[17:29], f[29:], None)
def open_value(v):
    raw = base64.b64decode(v, validate=True)
    return AESGCM(master).decrypt(raw[:12], raw[12:], None).decode('utf-8')
out = {'recovery_key': base64.b64encode(master).decode(), 'values': [], 'attachments': []}
for d, dirs, files in os.walk(root):
    dirs[:] = sorted(x for x in dirs if not x.startswith('.'))
    for name in sorted(files):
        p = os.path.join(d, name)
        if name.endswith('.md'):
            for line in open(p, encoding='utf-8').read().split('\n'):
                line = line.strip()
                if line.startswith('enc:v1:'):
                    out['values'].append(open_value(line[7:]))
        elif os.path.basename(d) == '_media':
            b = open(p, 'rb').read()
            if b[:16] == b'SORVEL-SEALED-1\n':
                out['attachments'].append(AESGCM(master).decrypt(b[16:28], b[28:], b[:16]).decode('latin-1'))
print(json.dumps(out))
)PY";

TEST(VaultUserPath, CreateUnlockWritePagesChangePasswordRecoverAndLock) {
  testing::TempVault home;
  const fs::path dir = home.root() / "My Vault";
  testing::VaultEnv app;  // one application run: one VaultState, one throttle
  VaultState& v = app.v;

  auto recovery = create_vault(v, app.s, pw("first password 1"), dir.string());
  ASSERT_TRUE(recovery) << recovery.error().message();
  lock_vault(v);
  ASSERT_TRUE(key_lock_vault(v, app.s));

  // Five wrong passwords, then the throttle: refused until one second after the fifth.
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(unlock_vault(v, app.s, pw("not the password"), dir.string(), std::nullopt).error().message(),
              "crypto error: decryption failed \xE2\x80\x94 wrong password or corrupted data");
  app.clock->advance(400ms);
  EXPECT_EQ(unlock_vault(v, app.s, pw("first password 1"), dir.string(), std::nullopt).error().message(),
            "too many failed attempts \xE2\x80\x94 wait 1 seconds");
  app.clock->advance(600ms);
  auto unlocked = unlock_vault(v, app.s, pw("first password 1"), dir.string(), std::nullopt);
  ASSERT_TRUE(unlocked) << unlocked.error().message();
  EXPECT_EQ(v.unlock_throttle.failed_attempts(), 0u);

  // Pages with secret blocks, a whole-body encrypted one, and a sealed attachment.
  using namespace commands;
  const std::string bank_text = "# Bank\nAccount overview\n:::secret[Online]\nuser: ann\npassword: hunter2\n:::";
  auto bank = create_page(v, app.s, "Bank", "finance", bank_text);
  ASSERT_TRUE(bank) << bank.error().message();
  const std::string diary_text = "Dear diary\n:::secret[Door]\ncode: 4711\n:::";
  auto diary = create_page(v, app.s, "Diary", "personal", diary_text);
  ASSERT_TRUE(diary);
  ASSERT_TRUE(toggle_encryption(v, app.s, diary->path));
  const std::string updated = bank_text + "\n\n:::secret[Card]\npin: 1234\n:::";
  ASSERT_TRUE(update_page(v, app.s, bank->path, updated));
  auto media = save_media(v, app.s, "finance", "%PDF-1.4 statement", "pdf", true);
  ASSERT_TRUE(media) << media.error().message();
  EXPECT_EQ(testing::slurp(dir / bank->path).find("hunter2"), std::string::npos);

  // A new password, then a forgotten one: the recovery key sets a third.
  ASSERT_TRUE(change_master_password(v, nullptr, pw("first password 1"), pw("second password 2")));
  ASSERT_TRUE(verify_password(v, pw("second password 2")));
  EXPECT_EQ(verify_password(v, pw("first password 1")).error().message(), "incorrect password");
  auto again = recover_with_key(v, app.s, *recovery, pw("third password 3"), dir.string(), std::nullopt);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->view(), recovery->view());  // one recovery key for the vault's life

  lock_vault(v);
  ASSERT_TRUE(key_lock_vault(v, app.s));
  EXPECT_EQ(read_page(v, bank->path).error().message(), "vault not open");
  app.clock->advance(2s);
  EXPECT_FALSE(unlock_vault(v, app.s, pw("second password 2"), dir.string(), std::nullopt));
  ASSERT_TRUE(unlock_vault(v, app.s, pw("third password 3"), dir.string(), std::nullopt));

  EXPECT_EQ(read_page(v, bank->path)->content, updated);
  EXPECT_EQ(read_page(v, diary->path)->content, diary_text);
  auto data = core::parse_json(*read_media_data_url(v, "finance", media->md_path, true));
  EXPECT_EQ((*data)["data_url"], "data:application/pdf;base64,JVBERi0xLjQgc3RhdGVtZW50");

  SORVEL_REQUIRE_PEER(testing::python_has("argon2, cryptography"),
                      "/usr/bin/python3 with python3-cryptography and python3-argon2");
  std::ofstream(home.root() / "reader.py") << kReader;
  const std::string out =
      stdout_of(std::string(kPython) + " '" + (home.root() / "reader.py").string() + "' '" +
                dir.string() + "' 'third password 3' 2>&1");
  auto doc = core::parse_json(out);
  ASSERT_TRUE(doc) << out;
  EXPECT_EQ((*doc)["recovery_key"], std::string(recovery->view()));
  std::vector<std::string> values = (*doc)["values"];
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string>{diary_text, "pin: 1234", "user: ann\npassword: hunter2"}));
  EXPECT_EQ((*doc)["attachments"], nlohmann::json::array({"%PDF-1.4 statement"}));
}

}  // namespace
}  // namespace sorvel
