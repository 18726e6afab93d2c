/*
 * Runs the memory page functions against a temporary vault per disk test, and the pure text
 * functions (sections, truncation, wrapper lines, etag) against literal bodies. Pages reach disk
 * in two ways: `v.write` with front matter spelled out, to reach states such as a foreign `folder`
 * or an old timestamp, or `write_memory_page`, to check what the real write stores. Expiry is
 * measured from `updated_at` against a clock passed in, so the ages are offsets from one fixed
 * instant and results do not depend on the day of the run. Results are checked both in the
 * returned value and in the files left behind.
 */
#include "app/pages/memory_pages.h"

#include <filesystem>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/pages/test_vault.h"
#include "core/util/log.h"
#include "tests/wait.h"

namespace sorvel {
namespace {

using testing::TempVault;

// This is 2025-03-07T14:25:30 UTC, the second that the expected etags further down spell out, so
// changing it breaks those strings.
const core::UtcTime kNow{1741357530, 0};

// `extra` goes into the front matter as raw lines, so each must end in a newline. The title is
// "mem " plus the id, which the tests use to look a page up or to find it in the log.
std::string memory_page(const std::string& id, core::UtcTime updated, const std::string& extra) {
  return testing::page_text(id, "mem " + id, "body\n", extra, core::format_rfc3339(updated));
}

core::UtcTime ago(std::int64_t secs) { return {kNow.secs - secs, 0}; }

// With retention {1, 30, 0}, the 31-day semantic page goes and the 29-day one stays. A one-hour
// lifetime is over after 61 minutes but not after exactly 3600 seconds, because expiry must lie
// before now. A lifetime of 0 does not keep a two-day-old page whose kind has one day, and that
// kind is recognised despite its spaces and capital. A kind that is not known gives no expiry,
// even after 900 days.
TEST(MemoryPages, PurgeByLifetimeAndKind) {
  TempVault v;
  const std::int64_t day = 86400;
  v.write("ai/memory/ns/sem31.md", memory_page("s31", ago(31 * day), "memory_kind: semantic\n"));
  v.write("ai/memory/ns/sem29.md", memory_page("s29", ago(29 * day), "memory_kind: semantic\n"));
  v.write("ai/memory/ns/ttl1.md", memory_page("t1", ago(61 * 60), "ttl_hours: 1\n"));
  v.write("ai/memory/ns/ttl0.md",
          memory_page("t0", ago(2 * day), "ttl_hours: 0\nmemory_kind: '  Episodic '\n"));
  v.write("ai/memory/ns/exact.md", memory_page("ex", ago(3600), "ttl_hours: 1\n"));
  // The lifetime counts only up to `kMaxMemoryTtlHours`: at 87601 hours old the page is one hour
  // past the 87600 cap, though 1000000 hours have not gone by.
  v.write("ai/memory/ns/big.md", memory_page("big", ago(87601LL * 3600), "ttl_hours: 1000000\n"));
  v.write("ai/memory/ns/weekly.md", memory_page("w", ago(900 * day), "memory_kind: weekly\n"));
  // A page file whose own name starts with a dot survives the purge although its hour is long
  // over. A dot folder is different: the listing test finds the page inside one.
  v.write("ai/memory/ns/.hidden.md", memory_page("h", ago(900 * day), "ttl_hours: 1\n"));
  core::ManualClock clock(kNow);
  log::LogCapture capture;
  std::size_t n = purge_expired_memory_pages(v.root(), {1, 30, 0}, clock).size();
  EXPECT_EQ(n, 4u);
  EXPECT_FALSE(v.exists("ai/memory/ns/sem31.md"));
  EXPECT_TRUE(v.exists("ai/memory/ns/sem29.md"));
  EXPECT_FALSE(v.exists("ai/memory/ns/ttl1.md"));
  EXPECT_FALSE(v.exists("ai/memory/ns/ttl0.md"));
  EXPECT_TRUE(v.exists("ai/memory/ns/exact.md"));
  EXPECT_FALSE(v.exists("ai/memory/ns/big.md"));
  EXPECT_TRUE(v.exists("ai/memory/ns/weekly.md"));
  EXPECT_TRUE(v.exists("ai/memory/ns/.hidden.md"));
  // The log line gives the lifetime as written in the page, not the capped value used to judge it.
  EXPECT_TRUE(capture.contains("Cleaned up expired memory: mem big (ttl=1000000h)"));
  // With no semantic retention the remaining semantic page stays forever.
  EXPECT_EQ(purge_expired_memory_pages(v.root(), {0, 0, 0}, clock).size(), 0u);
}

TEST(MemoryPages, AStoppedPurgeDeletesNothing) {
  TempVault v;
  for (int i = 0; i < 20; ++i)
    v.write("ai/memory/ns/m" + std::to_string(i) + ".md",
            memory_page("m" + std::to_string(i), ago(2 * 3600), "ttl_hours: 1\n"));
  std::stop_source stop;
  // The clock shares the stop source whose token the purge receives, so the stop comes from within
  // the run and needs no timing between threads.
  testing::StopOnReadClock at_start(kNow, stop);
  // The async policy matters: a deferred task would not start in `wait_for`, which would then
  // report deferred instead of ready.
  auto n = std::async(std::launch::async, [&] {
    return purge_expired_memory_pages(v.root(), {0, 0, 0}, at_start, stop.get_token());
  });
  ASSERT_EQ(n.wait_for(testing::kWaitLimit), std::future_status::ready);
  EXPECT_EQ(n.get().size(), 0u);
  EXPECT_EQ(list_memory_pages(v.root(), std::nullopt).size(), 20u);
  // The same pages without a stop token all go, which proves they were expired and that only the
  // stop had kept them.
  EXPECT_EQ(purge_expired_memory_pages(v.root(), {0, 0, 0}, core::ManualClock(kNow)).size(), 20u);
}

// An upsert that renews an expired page after the purge's listing judged it: the page stays,
// with what the upsert wrote.
TEST(MemoryPages, APurgeKeepsAPageRenewedAfterItsListing) {
  TempVault v;
  // The `folder` line makes the page belong to namespace "ns", so the write titled "mem m"
  // rewrites this file instead of creating a second one.
  v.write("ai/memory/ns/m.md",
          memory_page("m", ago(2 * 3600), "folder: ai/memory/ns\nttl_hours: 1\n"));
  core::ManualClock clock(kNow);
  PageWriteContext ctx;
  ctx.root = v.root();
  ctx.clock = &clock;
  int renewed = 0;
  auto removed =
      purge_expired_memory_pages(v.root(), {0, 0, 0}, clock, {}, [&](const PageSummary& judged) {
        ASSERT_TRUE(v.exists(judged.path));
        // Taking this lock here works only because the callback runs before the purge takes it;
        // `std::mutex` is not recursive. It is released when the callback returns, so the purge
        // can then lock and read the page again.
        auto serial = lock_memory_namespace(v.root(), "ns");
        MemoryWrite w;
        w.title = "mem m";
        w.content = "renewed\n";
        // The write stamps `updated_at` with the same fixed clock, so the new expiry is one hour
        // after `kNow` and the second judgement finds the page alive.
        w.ttl_hours = 1;
        auto written = write_memory_page(ctx, "ns", w, std::nullopt);
        ASSERT_TRUE(written) << written.error().message();
        ++renewed;
      });
  // A failed ASSERT leaves only the lambda, not the test. The count shows that the callback was
  // called once and got through its write.
  EXPECT_EQ(renewed, 1);
  EXPECT_TRUE(removed.empty());
  auto page = read_page_file(v.root(), "ai/memory/ns/m.md");
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->content, "renewed\n");
}

// Three of the four pages are listed: the one under "_media" is skipped, the one under ".dot" is
// not. The filter looks at the front matter and not at the location, so b.md is left out although
// it lies in the alpha folder.
TEST(MemoryPages, ListingFilterAndKinds) {
  TempVault v;
  v.write("ai/memory/alpha/a.md", memory_page("a", kNow, "folder: ai/memory/alpha\n"));
  v.write("ai/memory/alpha/b.md", memory_page("b", kNow, "folder: elsewhere\n"));
  v.write("ai/memory/alpha/_media/c.md", memory_page("c", kNow, ""));
  v.write("ai/memory/.dot/d.md", memory_page("d", kNow, ""));
  EXPECT_EQ(list_memory_pages(v.root(), std::nullopt).size(), 3u);
  auto filtered = list_memory_pages(v.root(), std::string("ai/memory/alpha"));
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_EQ(filtered[0].path, "ai/memory/alpha/a.md");
  EXPECT_TRUE(list_memory_pages(v.root() / "none", std::nullopt).empty());
  EXPECT_EQ(*parse_memory_kind(" Procedural\n"), MemoryKind::Procedural);
  // The message quotes the text after lowercasing, hence 'weekly' for "Weekly".
  EXPECT_EQ(parse_memory_kind("Weekly").error().message(),
            "invalid frontmatter: memory kind must be episodic, semantic or procedural, got "
            "'weekly'");
}

// A heading counts only as "## " at the very start of a line, so "### x", "##y" and an indented
// "## z" stay in the preamble. A fence closes only with its own marker; one left open runs to the
// end of the body, and the headings after it stay in the same section.
TEST(MemorySections, SplitsOnlyOutsideFencesAndBlocks) {
  struct Case {
    const char* body;
    std::string preamble;
    std::vector<std::string> sections;
  } cases[] = {
      {"no sections\n", "no sections\n", {}},
      {"# Log\n## a\n1\n## b\n2", "# Log\n", {"## a\n1\n", "## b\n2"}},
      {"## a\n```\n## in fence\n```\n## b\n", "", {"## a\n```\n## in fence\n```\n", "## b\n"}},
      // A backtick line does not close a tilde fence.
      {"## a\n~~~\n## in\n```\n## b\n", "", {"## a\n~~~\n## in\n```\n## b\n"}},
      {"## a\n~~~\n## in\n~~~\n## b\n", "", {"## a\n~~~\n## in\n~~~\n", "## b\n"}},
      {"## a\n:::secret[K]\n## in\n:::\n## b\n",
       "",
       {"## a\n:::secret[K]\n## in\n:::\n", "## b\n"}},
      {"### x\n##y\n ## z\n", "### x\n##y\n ## z\n", {}},
  };
  for (const auto& c : cases) {
    auto s = split_memory_sections(c.body);
    EXPECT_EQ(s.preamble, c.preamble) << c.body;
    EXPECT_EQ(s.sections, c.sections) << c.body;
  }
}

TEST(MemoryPages, TruncationKeepsSecretBlocksWhole) {
  // The limit of 10 bytes takes exactly two of the three five-byte lines, counted from the start
  // or, with `tail`, from the end. `total_bytes` remains the size of the uncut body.
  auto head = truncate_memory_body("aaaa\nbbbb\ncccc\n", 10, false);
  EXPECT_EQ(head.text, "aaaa\nbbbb\n");
  EXPECT_EQ(head.total_bytes, 15u);
  EXPECT_TRUE(head.truncated);
  EXPECT_EQ(truncate_memory_body("aaaa\nbbbb\ncccc\n", 10, true).text, "bbbb\ncccc\n");
  EXPECT_FALSE(truncate_memory_body("short", 10, false).truncated);
  // The block is 498 bytes, so a 100-byte limit falls inside it from either side. The head cut
  // moves back to the block's start and leaves nothing; the tail cut moves forward past its end
  // and leaves "b\n".
  std::string block = ":::secret[x]\n" + std::string(480, 'p') + "\n:::\n";
  EXPECT_EQ(truncate_memory_body(block, 100, false).text, "");
  EXPECT_EQ(truncate_memory_body("a\n" + block + "b\n", 100, true).text, "b\n");
  EXPECT_EQ(truncate_memory_body("a\n  :::secret[x]\nk: v\n", 3, false).text, "a\n");
  // A block opened inside a fence keeps its lines together all the same, the fence's closing
  // line and a CRLF line end included.
  const std::string fenced = "```\r\n:::secret[f]\r\n```\r\nk: v\r\n:::\r\nz\n";
  // The block covers bytes 5 to 35 of 37. A head of 12 falls back to 5. A tail of 12 would start
  // at 25, inside the block, so it moves on to 35 rather than to the next line, which would leave
  // a lone closing marker. A tail of 35 starts at 2, and the next line start is 5, so the whole
  // block fits.
  EXPECT_EQ(truncate_memory_body(fenced, 12, false).text, "```\r\n");
  EXPECT_EQ(truncate_memory_body(fenced, 12, true).text, "z\n");
  EXPECT_EQ(truncate_memory_body(fenced, 35, true).text, fenced.substr(5));
}

// `folder` is independent of the path the page is written to, which lets a test place a page in
// one namespace's directory while its front matter names another.
std::string ns_page(const std::string& id, const std::string& title, const std::string& folder,
                    const std::string& updated, const std::string& extra = "") {
  return testing::page_text(id, title, "body\n", "folder: " + folder + "\n" + extra, updated);
}

TEST(MemoryPages, NamespacesAreFoldersInByteOrder) {
  TempVault v;
  EXPECT_EQ(list_memory_namespaces(v.root()), std::vector<std::string>{});
  // A folder counts as a namespace even without pages, and "_media" counts here although the page
  // walk skips it. The expected order follows the bytes: '.' before '_' before 'a', and "a" before
  // the longer "a-2".
  for (const char* ns : {"b", "a-2", "a", "_media", ".dot"}) v.write(std::string("ai/memory/") + ns + "/.keep", "");
  v.write("ai/memory/file.md", "not a folder");
  std::filesystem::create_directory_symlink(v.root() / "ai/memory/a", v.root() / "ai/memory/link");
  EXPECT_EQ(*list_memory_namespaces(v.root()),
            (std::vector<std::string>{".dot", "_media", "a", "a-2", "b"}));
}

TEST(MemoryPages, FindAndListByNamespace) {
  TempVault v;
  v.write("ai/memory/ns/one.md", ns_page("1", "plan", "ai/memory/ns", "2025-01-01T00:00:00Z", "tags:\n- x\n"));
  v.write("ai/memory/ns/two.md", ns_page("2", "plan", "ai/memory/ns", "2025-03-01T00:00:00Z", "tags:\n- ''\n"));
  v.write("ai/memory/ns/three.md", ns_page("3", "Plan", "ai/memory/ns", "2025-02-01T00:00:00Z"));
  v.write("ai/memory/ns/foreign.md", ns_page("4", "foreign", "ai/memory/other", "2025-04-01T00:00:00Z"));
  auto found = find_memory_page(v.root(), "ns", "Plan");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->meta.id, "3");
  // A title with a trailing space finds nothing, and neither does a missing namespace; both are
  // successes holding an empty optional. Only a malformed name, such as one with a dot, is an
  // error.
  EXPECT_FALSE(*find_memory_page(v.root(), "ns", "plan "));
  EXPECT_FALSE(*find_memory_page(v.root(), "missing", "plan"));
  EXPECT_EQ(find_memory_page(v.root(), "a.b", "plan").error().message(),
            "invalid folder name: agent namespace must contain only alphanumeric, hyphens, and underscores");
  auto all = list_namespace_memories(v.root(), "ns", std::nullopt);
  ASSERT_TRUE(all);
  std::vector<std::string> ids;
  for (const auto& p : *all) ids.push_back(p.meta.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "3", "1"}));  // latest first; "foreign" is another's
  auto tagged = list_namespace_memories(v.root(), "ns", std::string("x"));
  ASSERT_EQ(tagged->size(), 1u);
  EXPECT_EQ(tagged->front().meta.id, "1");
  // An empty tag is still a filter and matches the page carrying the tag ''. Only `nullopt` turns
  // filtering off.
  EXPECT_EQ(list_namespace_memories(v.root(), "ns", std::string(""))->size(), 1u);
  EXPECT_TRUE(list_namespace_memories(v.root(), "none", std::nullopt)->empty());
  EXPECT_EQ(list_namespace_memories(v.root(), std::string(65, 'a'), std::nullopt).error().message(),
            "invalid folder name: agent namespace must be 1-64 characters");
  EXPECT_EQ(memory_folder("ns"), "ai/memory/ns");
}


const std::vector<std::uint8_t> kMemoryPageKey(32, 7);

// The views are borrowed, so the strings passed in must outlive the write. Fields left unset still
// have an effect: on an update, empty tags and a missing lifetime clear the stored ones.
MemoryWrite mw(std::string_view title, std::string_view content) {
  MemoryWrite w;
  w.title = title;
  w.content = content;
  return w;
}

// Surrounding blanks do not protect a tag line, and opening and closing tags need not pair up. A
// tag with other words on its line, or an opening one without its ">", is ordinary text and stays.
TEST(MemoryWriter, StripsOnlyWholeWrapperLines) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"<sorvel-unreviewed-memory written-by=\"x\">\nbody\n</sorvel-unreviewed-memory>\n", "body\n"},
      {"  <sorvel-unreviewed-memory a=1>  \nbody\n\t</sorvel-unreviewed-memory> \n", "body\n"},
      {"<sorvel-unreviewed-memory written-by\nbody\n", "<sorvel-unreviewed-memory written-by\nbody\n"},
      {"<sorvel-unreviewed-memory>\nx\n", "x\n"},
      {"text </sorvel-unreviewed-memory> now\n", "text </sorvel-unreviewed-memory> now\n"},
      {"a\r\n</sorvel-unreviewed-memory>", "a\r\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_unreviewed_wrapper(c.in), c.out) << c.in;
}

// The fraction has three, six or nine digits, the fewest that lose nothing: half a second gives
// ".500", not ".5".
TEST(MemoryWriter, EtagWritesTheFractionOnlyWhenNeeded) {
  PageMeta m;
  struct Case {
    std::uint32_t nanos;
    const char* etag;
  } cases[] = {{0, "2025-03-07T14:25:30+00:00"},
               {500'000'000, "2025-03-07T14:25:30.500+00:00"},
               {123'456'000, "2025-03-07T14:25:30.123456+00:00"},
               {123'456'789, "2025-03-07T14:25:30.123456789+00:00"}};
  for (const auto& c : cases) {
    m.updated_at = {kNow.secs, c.nanos};
    EXPECT_EQ(memory_etag(m), c.etag);
  }
}

// A memory write with the page key, its page answered opened.
PageWriteResult<Page> write_memory(const TempVault& v, std::string_view ns, const MemoryWrite& w,
                                   const std::optional<MemoryWriter>& writer,
                                   const core::Clock& clock = core::SystemClock::instance()) {
  PageWriteContext ctx;
  ctx.root = v.root();
  ctx.key = kMemoryPageKey;
  ctx.clock = &clock;
  auto written = write_memory_page(ctx, ns, w, writer);
  if (!written) return std::unexpected(written.error());
  // `opened` carries the plain body, while the file holds the sealed one, so tests on sealing must
  // read the file itself.
  return std::move(written->opened);
}

TEST(MemoryWriter, CreatesThenUpdatesInPlace) {
  TempVault v;
  core::ManualClock clock(kNow);
  MemoryWriter writer{"cid", "Agent"};
  MemoryWrite w = mw("Deploy",
                     "<sorvel-unreviewed-memory written-by=\"x\">\n"
                     "step\n:::secret[Db]\npassword: hunter2\n:::\n");
  w.tags = {"ops"};
  w.kind = MemoryKind::Procedural;
  // Zero is stored as a value of its own, distinct from the missing lifetime that the second write
  // leaves behind.
  w.ttl_hours = 0;
  w.custom_meta = CustomMeta{{"k", "v"}};
  w.superseded_by = "Deploy v2";
  auto page = write_memory(v, "proj", w, writer, clock);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->content, "step\n:::secret[Db]\npassword: hunter2\n:::\n");
  EXPECT_TRUE(page->path.starts_with("ai/memory/proj/"));
  EXPECT_EQ(page->meta.folder, "ai/memory/proj");
  EXPECT_EQ(page->meta.agent_ns, "proj");
  EXPECT_EQ(page->meta.memory_type, "persistent");
  EXPECT_EQ(page->meta.memory_kind, "procedural");
  EXPECT_EQ(page->meta.ttl_hours, 0u);
  EXPECT_EQ(page->meta.written_by_name, "Agent");
  EXPECT_EQ(page->meta.reviewed, false);
  std::string stored = v.read(page->path);
  EXPECT_EQ(stored.find("hunter2"), std::string::npos);
  EXPECT_NE(stored.find("enc:v1:"), std::string::npos);

  // A second write keeps id and file, replaces tags/ttl/custom meta, keeps what it omits.
  clock.set({kNow.secs + 5, 0});
  // Only title and content are set, which separates the two groups of keys: tags, lifetime and
  // custom meta are overwritten with nothing, while kind and supersession keep their earlier
  // values.
  MemoryWrite again = mw("Deploy", "new");
  auto second = write_memory(v, "proj", again, std::nullopt, clock);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->path, page->path);
  EXPECT_EQ(second->meta.id, page->meta.id);
  EXPECT_TRUE(second->meta.tags.empty());
  EXPECT_FALSE(second->meta.ttl_hours);
  EXPECT_FALSE(second->meta.custom_meta);
  EXPECT_EQ(second->meta.memory_kind, "procedural");
  EXPECT_EQ(second->meta.superseded_by, "Deploy v2");
  EXPECT_EQ(second->meta.updated_at, (core::UtcTime{kNow.secs + 5, 0}));
  // A title differing in case is another memory.
  auto other = write_memory(v, "proj", mw("deploy", "x"), std::nullopt, clock);
  ASSERT_TRUE(other);
  EXPECT_NE(other->path, page->path);
  auto found = find_memory_page(v.root(), "proj", "Deploy");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->path, page->path);
  // A slash in the namespace is refused instead of leading to a nested folder.
  EXPECT_FALSE(write_memory(v, "bad/ns", again, std::nullopt, clock));
}

TEST(MemoryWriter, KeepsAWholeBodyEncryptedPageEncrypted) {
  TempVault v;
  // The new text has no secret block, so only the `encrypted` flag can cause it to be sealed. The
  // old body was not made with the test key, so success shows that replacing it does not depend on
  // opening it.
  v.write("ai/memory/ns/enc.md",
          testing::page_text("e1", "Enc", "enc:v1:old\n", "folder: ai/memory/ns\nencrypted: true\n"));
  auto page = write_memory(v, "ns", mw("Enc", "plain words"), MemoryWriter{"c", "n"});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->content, "plain words");
  std::string stored = v.read("ai/memory/ns/enc.md");
  EXPECT_EQ(stored.find("plain words"), std::string::npos);
  // `read_page_file` returns the body as stored, still encrypted; decrypting it with the same key
  // proves that the new text was sealed and not lost.
  auto reread = read_page_file(v.root(), "ai/memory/ns/enc.md");
  ASSERT_TRUE(reread);
  EXPECT_TRUE(reread->content.starts_with("enc:v1:"));
  EXPECT_EQ(*decrypt_full_body(reread->content, kMemoryPageKey), "plain words");
}

}  // namespace
}  // namespace sorvel
