#include "app/pages/page_write.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

#include "app/pages/listing.h"
#include "app/pages/secret.h"
#include "app/pages/test_vault.h"

namespace sorvel {
namespace {

using testing::page_text;
using testing::TempVault;

const std::vector<std::uint8_t> kWriteKey(32, 5);
constexpr std::string_view kTyped = ":::secret[typed]\npassword: Q8cb8fd10e6364cd2ae\n:::\n";

PageWriteContext write_context(const TempVault& v, bool with_key = true,
                               const PageChangeSink* sink = nullptr) {
  PageWriteContext ctx;
  ctx.root = v.root();
  if (with_key) ctx.key = kWriteKey;
  ctx.sink = sink;
  return ctx;
}

PageWriteResult<PageWritten> write_a(const TempVault& v, const PageWritePolicy& policy,
                                     const std::function<void(PageDraft&)>& change,
                                     bool with_key = true) {
  return write_page(write_context(v, with_key), ExistingPage{"notes/a.md"}, policy,
                    [&](PageDraft& d) {
                      change(d);
                      return true;
                    });
}

// What each policy makes of what was read and what is sent, and that a refused write leaves
// the file as it was.
TEST(PageWrite, PoliciesJudgeTheReadAndTheBody) {
  const std::string plain = page_text("a", "A", "words\n", "folder: notes\n");
  const std::string with_block =
      page_text("a", "A", "x\n" + std::string(kTyped), "folder: notes\n");
  const std::string credential = "token = ghp_0123456789abcdefghij0123456789abcdef\n";
  struct Case {
    const char* name;
    std::string file;
    PageWritePolicy policy;
    std::string body;
    std::optional<PageWriteError::Kind> refused;
    bool encrypted_after = false;
  };
  PageWritePolicy notes;
  notes.refuse_page_with_secrets = "no secrets for you";
  PageWritePolicy refuse;
  refuse.plaintext = PlaintextSecrets::Refuse;
  PageWritePolicy encrypt;
  encrypt.plaintext = PlaintextSecrets::EncryptWholeBody;
  const Case cases[] = {
      {"a page with secrets refused", with_block, notes, "new\n",
       PageWriteError::Kind::HoldsSecrets},
      {"a plain page written", plain, notes, "new\n", std::nullopt},
      {"a credential refused", plain, refuse, credential, PageWriteError::Kind::PlaintextSecret},
      {"a credential encrypts the body", plain, encrypt, credential, std::nullopt, true},
      {"a credential kept as asked", plain, {}, credential, std::nullopt},
      {"a NUL refused", plain, {}, std::string("a\0b", 3), PageWriteError::Kind::HoldsNul},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempVault v;
    v.write("notes/a.md", c.file);
    auto w = write_a(v, c.policy, [&](PageDraft& d) { d.set_plain_body(c.body); });
    if (c.refused) {
      ASSERT_FALSE(w);
      EXPECT_EQ(w.error().kind, *c.refused);
      EXPECT_EQ(v.read("notes/a.md"), c.file);
      continue;
    }
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(w->stored.meta.encrypted, c.encrypted_after);
    EXPECT_EQ(w->stored.meta.auto_encrypted, c.encrypted_after);
    EXPECT_EQ(w->opened.content, c.body);
  }
  TempVault v;
  v.write("notes/a.md", plain);
  auto nul = write_a(v, {}, [](PageDraft& d) { d.set_plain_body(std::string("a\0b", 3)); });
  EXPECT_EQ(nul.error().message(), "content holds a NUL character");
  EXPECT_EQ(nul.error().to_page_error().message(), "content holds a NUL character");
}

// A block another editor typed is sealed by the next write of the program, whichever it is; a
// write without the key leaves the body as it read it, and an unclosed block is never sealed.
TEST(PageWrite, AFrontMatterChangeSealsABlockTypedElsewhere) {
  TempVault v;
  v.write("notes/a.md", page_text("a", "A", "x\n" + std::string(kTyped), "folder: notes\n"));
  auto without_key = write_a(
      v, {}, [](PageDraft& d) { d.meta.tags = {"t"}; }, false);
  ASSERT_TRUE(without_key);
  EXPECT_NE(v.read("notes/a.md").find("Q8cb8fd10e6364cd2ae"), std::string::npos);
  auto with_key = write_a(v, {}, [](PageDraft& d) { d.meta.tags = {"u"}; });
  ASSERT_TRUE(with_key);
  const std::string file = v.read("notes/a.md");
  EXPECT_EQ(file.find("Q8cb8fd10e6364cd2ae"), std::string::npos);
  EXPECT_NE(file.find(":::secret[typed]\nenc:v1:"), std::string::npos);
  EXPECT_EQ(with_key->opened.content, "x\n" + std::string(kTyped));

  v.write("notes/a.md", page_text("a", "A", ":::secret[open]\npassword: p\n", "folder: notes\n"));
  ASSERT_TRUE(write_a(v, {}, [](PageDraft& d) { d.meta.pinned = true; }));
  EXPECT_NE(v.read("notes/a.md").find(":::secret[open]\npassword: p\n"), std::string::npos);
}

// A write that must find the file as it read it writes nothing once another program saved it
// meanwhile, so that save is never overwritten.
TEST(PageWrite, AWriteOfTheFileAsReadLeavesAnOutsideSaveAlone) {
  TempVault v;
  v.write("notes/a.md", page_text("a", "A", "old\n", "folder: notes\n"));
  const std::string theirs = page_text("a", "A", "saved by another editor\n", "folder: notes\n");
  PageWritePolicy policy;
  policy.only_if_unchanged = true;
  auto w = write_a(v, policy, [&](PageDraft& d) {
    v.write("notes/a.md", theirs);  // between the read and the rename
    d.meta.tags = {"t"};
  });
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, PageWriteError::Kind::Changed);
  EXPECT_EQ(v.read("notes/a.md"), theirs);
  EXPECT_TRUE(write_a(v, policy, [](PageDraft& d) { d.meta.tags = {"t"}; }));
}

// The change is handed on once, after the page's lock is let go: a second writer of the same
// page, started from inside the sink, finishes while the first one waits for it.
TEST(PageWrite, TheChangeIsHandedOnOnceWithTheLocksLetGo) {
  TempVault v;
  v.write("notes/a.md", page_text("a", "A", "one\n", "folder: notes\n"));
  int indexed = 0, recorded = 0, notified = 0;
  std::string message;
  PageChangeSink sink;
  sink.index = [&](const Page& page) {
    ++indexed;
    EXPECT_EQ(page.content, "two\n");
    auto other = std::async(std::launch::async, [&] {
      return testing::edit_page(v.root(), "notes/a.md", [](PageDraft& d) { d.meta.pinned = true; });
    });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "a holder of the page's lock waited for the sink";
    EXPECT_TRUE(other.get());
  };
  sink.record = [&](std::string_view m) {
    ++recorded;
    message = m;
  };
  sink.notify = [&] { ++notified; };
  auto w =
      write_page(write_context(v, true, &sink), ExistingPage{"notes/a.md"}, {}, [](PageDraft& d) {
        d.set_plain_body("two\n");
        d.message = "Edited";
        return true;
      });
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(indexed, 1);
  EXPECT_EQ(recorded, 1);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(message, "Edited");
  EXPECT_TRUE(read_page_file(v.root(), "notes/a.md")->meta.pinned);
}

// A move whose old file cannot be removed (immutable) is undone: only the old file holds the
// page, the I/O error is answered and nothing is handed on.
TEST(PageWrite, AMoveWhoseOldFileStaysIsUndone) {
  TempVault v;
  v.write("notes/a.md", page_text("a", "A", "one\n", "folder: notes\n"));
  const std::string file = (v.root() / "notes/a.md").string();
  if (std::system(("chattr +i '" + file + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "the file system has no immutable flag";
  struct Mutable {
    std::string file;
    ~Mutable() { (void)std::system(("chattr -i '" + file + "'").c_str()); }
  } mutable_again{file};
  int handed = 0;
  PageChangeSink sink;
  sink.index = [&](const Page&) { ++handed; };
  sink.record = [&](std::string_view) { ++handed; };
  sink.notify = [&] { ++handed; };
  auto w =
      write_page(write_context(v, true, &sink), ExistingPage{"notes/a.md"}, {}, [](PageDraft& d) {
        d.move_to("archive");
        return true;
      });
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, PageWriteError::Kind::Page);
  EXPECT_EQ(w.error().page.kind, PageError::Kind::Io);
  EXPECT_EQ(handed, 0);
  std::vector<std::string> holding;
  for (const Page& page : load_all_pages(v.root()))
    if (page.meta.id == "a") holding.push_back(page.path);
  EXPECT_EQ(holding, std::vector<std::string>{"notes/a.md"});
}

// A new page that the edit refuses leaves no file, and a refused edit of an existing one
// leaves it as it was.
TEST(PageWrite, ARefusedWriteLeavesNothingBehind) {
  TempVault v;
  auto made =
      write_page(write_context(v), NewPage{"Half", "notes"}, {}, [](PageDraft&) { return false; });
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, PageWriteError::Kind::Refused);
  EXPECT_FALSE(v.exists("notes"));
  auto whole = write_page(write_context(v), NewPage{"Whole", "notes"}, {}, [](PageDraft& d) {
    d.set_plain_body("body\n");
    d.meta.tags = {"t"};
    return true;
  });
  ASSERT_TRUE(whole);
  auto read = read_page_file(v.root(), whole->stored.path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->content, "body\n");
  EXPECT_EQ(read->meta.tags, std::vector<std::string>{"t"});
}

// Bodies are stored as sent, their final line break and line ends included, and read back so.
TEST(PageWrite, BodiesAreStoredAsSent) {
  for (const std::string body :
       {"a\nb\n", "a\nb\n\n", "a\nb", "a\r\nb\r\n", "a\rb\r", "x\n:::secret[k]\nuser: u\n:::\n"}) {
    SCOPED_TRACE(body);
    TempVault v;
    v.write("notes/a.md", page_text("a", "A", "old\n", "folder: notes\n"));
    auto w = write_a(v, {}, [&](PageDraft& d) { d.set_plain_body(body); });
    ASSERT_TRUE(w);
    EXPECT_EQ(w->opened.content, body);
    auto read = read_page_file(v.root(), "notes/a.md");
    ASSERT_TRUE(read);
    EXPECT_EQ(decrypt_secret_blocks(read->content, kWriteKey), body);
    if (body.find(":::secret") == std::string::npos) {
      EXPECT_EQ(read->content, body);
    }
  }
}

}  // namespace
}  // namespace sorvel
