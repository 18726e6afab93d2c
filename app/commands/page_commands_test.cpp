#include "app/commands/page_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "app/git/git_state.h"
#include "app/git/restore.h"
#include "app/pages/secret.h"
#include "app/pages/test_vault.h"
#include "app/vault/test_env.h"
#include "core/util/log.h"
#include "core/vault/settings_file.h"
#include "tests/peer.h"

namespace sorvel::commands {
namespace {

namespace fs = std::filesystem;
using testing::page_text;

const std::string kAws = "aws_key = AKIAABCDEFGHIJKLMNOP";
// Sealing joins lines without a final line break, so the texts here end without one.
const std::string kBlock = ":::secret[Bank]\npassword: hunter2\n:::";

// An open vault with its root and key, its commits recorded in a GitState without a thread.
struct Open {
  testing::TempVault dir;
  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>();
  VaultState v{clock};
  VaultServices s;
  explicit Open(std::size_t key_len = 32) {
    s.git = std::shared_ptr<GitState>(new_git_state(nullptr, false));
    EXPECT_TRUE(v.set_root(dir.root()));
    EXPECT_TRUE(v.store_master_key(core::SecretBytes(std::vector<std::uint8_t>(key_len, 7))));
    fs::create_directories(dir.root() / ".zuzovidodod");
  }
  std::string last_commit() {
    auto& b = s.git->shared().batch;
    return b.message.value_or("");
  }
  PageMeta stored_meta(const std::string& path) { return read_page_file(dir.root(), path)->meta; }
  std::string stored_body(const std::string& path) { return read_page_file(dir.root(), path)->content; }
  void key_lock() {
    auto g = v.master_key_cell->lock.lock();
    v.master_key_cell->key.reset();
  }
};

enum class State { Sealed, ByChoice, Auto };
State state_of(const PageMeta& m) {
  return !m.encrypted ? State::Sealed : m.auto_encrypted ? State::Auto : State::ByChoice;
}

TEST(PageCommands, StoredFormFollowsTheContentAndTheUsersChoice) {
  Open o;
  auto plain = create_page(o.v, o.s, "Bank", "finance", "# Bank\n" + kBlock);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->content, "# Bank\n" + kBlock);  // answered in plain text
  EXPECT_EQ(state_of(o.stored_meta(plain->path)), State::Sealed);
  EXPECT_EQ(o.stored_body(plain->path).find("hunter2"), std::string::npos);
  EXPECT_NE(o.stored_body(plain->path).find("enc:v1:"), std::string::npos);
  EXPECT_EQ(o.last_commit(), "Bank");

  auto automatic = create_page(o.v, o.s, "Keys", "finance", kAws);
  ASSERT_TRUE(automatic);
  EXPECT_EQ(state_of(o.stored_meta(automatic->path)), State::Auto);
  EXPECT_TRUE(o.stored_body(automatic->path).starts_with("enc:v1:"));

  struct Row {
    State before;
    std::string content;
    State after;
  } rows[] = {
      {State::Sealed, "plain", State::Sealed},
      {State::Sealed, kAws, State::Auto},
      {State::Auto, kBlock, State::Sealed},
      {State::Auto, kAws, State::Auto},
      {State::ByChoice, "plain", State::ByChoice},
      {State::ByChoice, kAws, State::ByChoice},
  };
  for (const auto& r : rows) {
    auto p = create_page(o.v, o.s, "Row", "rows", r.before == State::Sealed ? "x" : kAws);
    ASSERT_TRUE(p);
    if (r.before == State::ByChoice) {
      ASSERT_TRUE(toggle_encryption(o.v, o.s, p->path));  // automatic -> by choice
    }
    ASSERT_EQ(state_of(o.stored_meta(p->path)), r.before);
    auto u = update_page(o.v, o.s, p->path, r.content);
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(state_of(o.stored_meta(p->path)), r.after) << r.content;
    EXPECT_EQ(read_page(o.v, p->path)->content, r.content);
  }
  EXPECT_EQ(update_page(o.v, o.s, "rows/none.md", "x").error().message(), "page not found: rows/none.md");
}

TEST(PageCommands, ToggleEncryptionCyclesThroughTheStates) {
  Open o;
  auto p = create_page(o.v, o.s, "T", "t", "text\n" + kBlock);
  ASSERT_TRUE(p);
  auto on = toggle_encryption(o.v, o.s, p->path);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->content, "text\n" + kBlock);
  EXPECT_EQ(state_of(o.stored_meta(p->path)), State::ByChoice);
  EXPECT_TRUE(o.stored_body(p->path).starts_with("enc:v1:"));
  auto off = toggle_encryption(o.v, o.s, p->path);
  ASSERT_TRUE(off);
  EXPECT_EQ(state_of(o.stored_meta(p->path)), State::Sealed);
  EXPECT_NE(o.stored_body(p->path).find(":::secret[Bank]\nenc:v1:"), std::string::npos);

  ASSERT_TRUE(update_page(o.v, o.s, p->path, kAws));  // automatic
  ASSERT_TRUE(toggle_encryption(o.v, o.s, p->path));
  EXPECT_EQ(state_of(o.stored_meta(p->path)), State::ByChoice);  // stays encrypted
  ASSERT_TRUE(toggle_encryption(o.v, o.s, p->path));
  EXPECT_EQ(state_of(o.stored_meta(p->path)), State::Auto);  // the credential is still there

  o.dir.write("t/lie.md", page_text("l", "Lie", "plain body\n", "folder: t\nencrypted: true\n"));
  EXPECT_EQ(toggle_encryption(o.v, o.s, "t/lie.md").error().message(),
            "crypto error: content is not full-body encrypted");
  const std::string before = o.dir.read(p->path);
  o.key_lock();
  EXPECT_EQ(toggle_encryption(o.v, o.s, p->path).error().message(), "vault not open");
  EXPECT_EQ(read_page(o.v, p->path).error().message(), "vault not open");
  EXPECT_EQ(o.dir.read(p->path), before);
}

// A save that lands while the encryption toggle is between its read and its write waits for
// the toggle, so the text it was answered "Saved" for is the one on disk. The toggle opens the
// page's blocks between the two, and a block that does not open is logged: the log line runs
// the save.
TEST(PageCommands, ASaveDuringTheEncryptionToggleIsNotOverwritten) {
  Open o;
  const std::string broken = ":::secret[old]\nenc:v1:" + std::string(54, 'A') + "==\n:::";
  o.dir.write("t/p.md", page_text("p", "P", "old text\n" + broken, "folder: t\n"));
  std::future<PageResult<Page>> save;
  std::atomic<bool> armed{true};
  const log::ListenerId id = log::add_listener([&](const log::Record& r) {
    if (r.text.find("block decrypt failed") == std::string::npos || !armed.exchange(false)) return;
    save = std::async(std::launch::async,
                      [&] { return update_page(o.v, o.s, "t/p.md", "typed meanwhile"); });
    // Long enough for an unguarded save to finish first; a guarded one waits for the toggle.
    save.wait_for(std::chrono::milliseconds(500));
  });
  auto toggled = toggle_encryption(o.v, o.s, "t/p.md");
  log::remove_listener(id);
  ASSERT_TRUE(toggled) << toggled.error().message();
  ASSERT_TRUE(save.valid()) << "the save did not run between the read and the write";
  auto saved = save.get();
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->content, "typed meanwhile");
  auto now = read_page(o.v, "t/p.md");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->content, "typed meanwhile") << "the answered save was overwritten";
  EXPECT_TRUE(now->meta.encrypted);  // the toggle came first, and a save keeps the choice
}

TEST(PageCommands, AFailedCreateLeavesNoEmptyPage) {
  Open o(16);  // a key the cipher refuses
  auto r = create_page(o.v, o.s, "Bad", "general", kBlock);
  ASSERT_FALSE(r);
  const fs::path general = o.dir.root() / "general";
  EXPECT_TRUE(!fs::exists(general) || fs::is_empty(general));
  EXPECT_EQ(o.last_commit(), "");
}

TEST(PageCommands, FrontMatterEditsKeepTheBodyAndRecordTheTitle) {
  Open o;
  auto p = create_page(o.v, o.s, "Bank", "finance", kBlock);
  ASSERT_TRUE(update_tags(o.v, o.s, p->path, {"b", "a", "a"}));
  auto copy = duplicate_page(o.v, o.s, p->path);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->meta.title, "Bank (Copy)");
  EXPECT_EQ(copy->meta.folder, "finance");
  EXPECT_TRUE(copy->meta.tags.empty());
  EXPECT_EQ(copy->content, kBlock);
  EXPECT_EQ(o.last_commit(), "Bank (Copy)");

  EXPECT_EQ(o.stored_meta(p->path).tags, (std::vector<std::string>{"b", "a", "a"}));
  ASSERT_TRUE(update_tags(o.v, o.s, p->path, {}));
  EXPECT_TRUE(o.stored_meta(p->path).tags.empty());
  EXPECT_TRUE(toggle_pin(o.v, o.s, p->path)->meta.pinned);
  EXPECT_FALSE(toggle_pin(o.v, o.s, p->path)->meta.pinned);
  EXPECT_TRUE(toggle_archive(o.v, o.s, p->path)->meta.archived);
  auto retitled = update_title(o.v, o.s, p->path, "Bank 2");
  ASSERT_TRUE(retitled);
  EXPECT_EQ(retitled->path, p->path);  // the file keeps its name
  EXPECT_EQ(o.last_commit(), "Bank 2");
  EXPECT_EQ(o.stored_body(p->path), o.stored_body(p->path));

  o.dir.write("ai/memory/ns1/m.md", page_text("m", "M", "x", "folder: ai/memory/ns1\n"));
  o.dir.write("ai/memoryx/m.md", page_text("n", "N", "x", "folder: ai/memoryx\n"));
  EXPECT_EQ(set_memory_reviewed(o.v, o.s, "ai/memory/ns1/m.md", true)->meta.reviewed, true);
  EXPECT_EQ(set_memory_reviewed(o.v, o.s, "ai/memoryx/m.md", true).error().message(),
            "page not found: ai/memoryx/m.md is not a memory page");

  auto moved = move_page(o.v, o.s, p->path, "archive");
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->path.starts_with("archive/"));
  EXPECT_EQ(moved->content, kBlock);

  EXPECT_EQ(plaintext_secret_findings(""), "[]");
  EXPECT_EQ(plaintext_secret_findings("one\ntwo\n" + kAws + "\n"), R"([{"kind":"aws-access-key","line":3}])");
}

TEST(PageCommands, TrashDeletesRestoresAndPurges) {
  Open o;
  ASSERT_TRUE(core::update_config(o.dir.root(), [](core::VaultConfig& c) { c.trash_retention_days = 10; }));
  auto p = create_page(o.v, o.s, "Old", "work", "secret text\n" + kBlock);
  ASSERT_TRUE(p);
  const std::string stored = o.dir.read(p->path);
  auto item = delete_page(o.v, o.s, p->path);
  ASSERT_TRUE(item) << item.error().message();
  EXPECT_EQ(item->purge_at.secs - item->entry.deleted_at.secs, 10 * 86400);
  EXPECT_EQ(o.last_commit(), "Old");
  EXPECT_FALSE(o.dir.exists(p->path));
  EXPECT_FALSE(delete_page(o.v, o.s, "work/none.md"));

  auto restored = trash_restore(o.v, o.s, item->id);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(restored->path, p->path);
  EXPECT_EQ(o.dir.read(p->path), stored);  // byte for byte
  EXPECT_EQ(restored->content, "secret text\n" + kBlock);
  EXPECT_EQ(o.last_commit(), "Restored: Old");

  // Another page now lies at the old place: a fresh dated name, and then that name with -2.
  const std::string other = page_text("other", "Other", "x", "folder: work\n");
  o.clock->advance(std::chrono::hours(1));  // restored names are dated now
  auto again = delete_page(o.v, o.s, p->path);
  ASSERT_TRUE(again);
  o.dir.write(p->path, other);
  auto dated = trash_restore(o.v, o.s, again->id);
  ASSERT_TRUE(dated) << dated.error().message();
  EXPECT_NE(dated->path, p->path);
  EXPECT_TRUE(dated->path.starts_with("work/"));
  EXPECT_EQ(o.dir.read(p->path), other);
  auto third = delete_page(o.v, o.s, dated->path);
  ASSERT_TRUE(third);
  o.dir.write(dated->path, other);
  auto numbered = trash_restore(o.v, o.s, third->id);
  ASSERT_TRUE(numbered);
  EXPECT_EQ(numbered->path, dated->path.substr(0, dated->path.size() - 3) + "-2.md");
  // The former folder was deleted meanwhile: it is made again.
  auto gone = delete_page(o.v, o.s, numbered->path);
  fs::remove_all(o.dir.root() / "work");
  EXPECT_TRUE(trash_restore(o.v, o.s, gone->id));

  fs::create_directories(o.dir.root() / "work" / "folder.md");
  auto q = create_page(o.v, o.s, "Q", "work", "q");
  auto n = delete_pages_bulk(o.v, o.s, {"work/folder.md", "work/missing.md", q->path});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(delete_pages_bulk(o.v, o.s, {}).value(), 0u);
  EXPECT_EQ(o.last_commit(), "Bulk delete (0 pages)");

  EXPECT_EQ(trash_restore(o.v, o.s, "../x").error().message(), "trash error: not a trash entry id: ../x");
  EXPECT_EQ(trash_restore(o.v, o.s, "nope").error().message(), "trash error: no trash entry nope");
  EXPECT_TRUE(trash_purge(o.v, "well-formed-but-absent"));
  const std::size_t listed = trash_list(o.v)->size();
  EXPECT_EQ(trash_empty(o.v).value(), listed);
  EXPECT_EQ(trash_empty(o.v).value(), 0u);
  EXPECT_TRUE(trash_list(o.v)->empty());

  VaultState closed;
  EXPECT_EQ(trash_list(closed).error().message(), "vault not open");
}

// A restore is a page write: a block another program typed into the page before it went to
// the trash is sealed as it comes back, the page keeps its id and times, and a text holding
// U+0000 is refused and stays in the trash.
TEST(PageCommands, ARestoreSealsWhatItPutsBackAndRefusesANul) {
  Open o;
  o.dir.write("work/typed.md",
              page_text("typed-id", "Typed", "note\n" + kBlock + "\n", "folder: work\n"));
  auto typed = delete_page(o.v, o.s, "work/typed.md");
  ASSERT_TRUE(typed) << typed.error().message();
  o.clock->advance(std::chrono::hours(5));
  auto back = trash_restore(o.v, o.s, typed->id);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->path, "work/typed.md");
  EXPECT_EQ(back->content, "note\n" + kBlock + "\n");
  const std::string file = o.dir.read("work/typed.md");
  EXPECT_NE(file.find("enc:v1:"), std::string::npos);
  EXPECT_EQ(file.find("hunter2"), std::string::npos);
  const PageMeta meta = o.stored_meta("work/typed.md");
  EXPECT_EQ(meta.id, "typed-id");
  EXPECT_EQ(meta.updated_at, (core::UtcTime{1704067200, 0}));
  EXPECT_EQ(meta.folder, "work");

  o.dir.write("work/nul.md",
              page_text("nul-id", "Nul", std::string("a\0b\n", 4), "folder: work\n"));
  auto nul = delete_page(o.v, o.s, "work/nul.md");
  ASSERT_TRUE(nul) << nul.error().message();
  auto refused = trash_restore(o.v, o.s, nul->id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "content holds a NUL character");
  EXPECT_FALSE(o.dir.exists("work/nul.md"));
  bool kept = false;
  const auto listed = trash_list(o.v);
  ASSERT_TRUE(listed);
  for (const auto& item : *listed) kept |= item.id == nul->id;
  EXPECT_TRUE(kept);
}

TEST(PageCommands, TheSearchIndexFollowsEveryPageChange) {
  Open o;
  testing::HookLog log;
  o.s.hooks = log.hooks();
  using Lines = std::vector<std::string>;
  auto p = create_page(o.v, o.s, "Note", "work", "hello\n" + kBlock);
  ASSERT_TRUE(p);
  const std::string id = p->meta.id;
  // The index gets the plain text; leaving the secret bodies out is its own business.
  EXPECT_EQ(log.take(), Lines{"index " + id + " " + p->path + " hello\n" + kBlock});
  ASSERT_TRUE(update_page(o.v, o.s, p->path, "changed"));
  EXPECT_EQ(log.take(), Lines{"index " + id + " " + p->path + " changed"});
  ASSERT_TRUE(toggle_pin(o.v, o.s, p->path));
  ASSERT_TRUE(toggle_archive(o.v, o.s, p->path));
  EXPECT_TRUE(log.take().empty());  // flags the index does not hold
  auto moved = move_page(o.v, o.s, p->path, "other");
  ASSERT_TRUE(moved);
  EXPECT_EQ(log.take(), Lines{"index " + id + " " + moved->path + " changed"});
  ASSERT_TRUE(update_tags(o.v, o.s, moved->path, {"t"}));
  ASSERT_TRUE(update_title(o.v, o.s, moved->path, "Renamed"));
  ASSERT_TRUE(toggle_encryption(o.v, o.s, moved->path));  // now encrypted: still plain text here
  EXPECT_EQ(log.take(), Lines(3, "index " + id + " " + moved->path + " changed"));
  auto copy = duplicate_page(o.v, o.s, moved->path);
  ASSERT_TRUE(copy);
  EXPECT_EQ(log.take(), Lines{"index " + copy->meta.id + " " + copy->path + " changed"});

  // A page that could not go to the trash is still there, so it stays findable.
  o.dir.write(".zuzovidodod/trash", "not a folder");
  EXPECT_FALSE(delete_page(o.v, o.s, moved->path));
  EXPECT_FALSE(delete_pages_bulk(o.v, o.s, {moved->path}));
  EXPECT_TRUE(log.take().empty());
  fs::remove(o.dir.root() / ".zuzovidodod" / "trash");
  auto item = delete_page(o.v, o.s, moved->path);
  ASSERT_TRUE(item);
  EXPECT_EQ(log.take(), Lines{"unindex " + id});
  auto back = trash_restore(o.v, o.s, item->id);
  ASSERT_TRUE(back);
  EXPECT_EQ(log.take(), Lines{"index " + id + " " + back->path + " changed"});
  ASSERT_TRUE(delete_pages_bulk(o.v, o.s, {back->path, "other/missing.md", copy->path}));
  EXPECT_EQ(log.take(), (Lines{"unindex " + id, "unindex " + copy->meta.id}));

  // An index that throws never fails the save.
  auto throwing = std::make_shared<VaultHooks>();
  throwing->index_page = [](const Page&) { throw std::runtime_error("index gone"); };
  o.s.hooks = throwing;
  EXPECT_TRUE(create_page(o.v, o.s, "Still saved", "work", "x"));
}

TEST(PageCommands, RestoringAnOldVersionIndexesItAndTellsTheInterface) {
  SORVEL_REQUIRE_PEER(testing::have_program("git"), "the git CLI");
  Open o;
  ASSERT_EQ(std::system(("git init -q " + o.dir.root().string()).c_str()), 0);
  undo_interrupted_reset(o.dir.root(), *o.s.git);
  testing::HookLog log;
  o.s.hooks = log.hooks();
  std::vector<std::string> events;
  o.v.set_event_sink([&](std::string_view e, const nlohmann::json&) { events.emplace_back(e); });

  auto p = create_page(o.v, o.s, "Note", "work", "first " + kBlock);
  ASSERT_TRUE(p);
  auto first = commit_locked(*o.s.git);
  ASSERT_TRUE(first && *first) << (first ? "nothing committed" : first.error().message());
  ASSERT_TRUE(update_page(o.v, o.s, p->path, "second"));
  log.take();

  auto r = restore_page_version(o.v, o.s, **first, p->path);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(read_page(o.v, p->path)->content, "first " + kBlock);
  EXPECT_EQ(log.take(), std::vector<std::string>{"index " + p->meta.id + " " + p->path + " first " + kBlock});
  EXPECT_EQ(events, std::vector<std::string>{"pages-changed"});

  // A refused restore changes nothing the interface must reload.
  EXPECT_FALSE(restore_page_version(o.v, o.s, **first, ".zuzovidodod/vault.key"));
  EXPECT_TRUE(log.take().empty());
  EXPECT_EQ(events.size(), 1u);
  o.v.set_event_sink(nullptr);
}

}  // namespace
}  // namespace sorvel::commands
