#include "app/pages/internal_store.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/internal/record_store.h"
#include "app/internal/security_alerts.h"
#include "app/pages/store_file_writer.h"
#include "app/pages/test_vault.h"
#include "core/util/json.h"
#include "tests/peer.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using testing::TempVault;

const std::vector<std::uint8_t> kInternalStoreKey(32, 5);
constexpr std::string_view kStore = "counter.json";
constexpr std::string_view kStorePath = ".zuzovidodod/internal/counter.json";

// A plain store holding one JSON array of numbers: the edit appends `n`; a current text that is
// no array counts as unparsable.
StoreEditFn append_number(int n) {
  return [n](const std::optional<std::string>& current) -> core::IoResult<StoreEdit> {
    StoreEdit out;
    nlohmann::json arr = nlohmann::json::array();
    if (current) {
      auto doc = core::parse_json(*current);
      if (doc && doc->is_array())
        arr = std::move(*doc);
      else
        out.current_unparsable = true;
    }
    arr.push_back(n);
    out.json = core::dump_pretty(arr);
    return out;
  };
}

std::string python_dump(const fs::path& file) {
  std::string cmd =
      "/usr/bin/python3 -c 'import json,sys; "
      "sys.stdout.write(json.dumps(json.load(open(sys.argv[1], "
      "encoding=\"utf-8\")), indent=2, ensure_ascii=False))' '" +
      file.string() + "'";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(InternalStore, StorePathIsInTheInternalFolder) {
  EXPECT_EQ(internal_store_path("/some/vault", "usage-journal.json"),
            fs::path("/some/vault/.zuzovidodod/internal/usage-journal.json"));
}

// Two writers of one store, as the rotation-reminder thread and an interface command: every
// change lands, none is written over by the other's stale read.
TEST(InternalStore, ConcurrentChangesOfOneStoreLoseNothing) {
  TempVault v;
  constexpr int kEach = 40;
  auto writer = [&](int base) {
    for (int i = 0; i < kEach; ++i) {
      auto r =
          change_internal_store(v.root(), kStore, StoreKind::Plain, {}, append_number(base + i));
      EXPECT_TRUE(r) << r.error().message;
      auto a =
          append_security_alert(v.root(), kInternalStoreKey,
                                SecurityAlert::make("t", "high", std::to_string(base + i), "d"));
      EXPECT_TRUE(a) << a.error().message;
    }
  };
  std::thread a(writer, 0), b(writer, 1000);
  a.join();
  b.join();
  auto doc = core::parse_json(v.read(kStorePath));
  ASSERT_TRUE(doc);
  std::vector<int> seen = doc->get<std::vector<int>>();
  std::sort(seen.begin(), seen.end());
  std::vector<int> want;
  for (int i = 0; i < kEach; ++i) want.push_back(i);
  for (int i = 0; i < kEach; ++i) want.push_back(1000 + i);
  EXPECT_EQ(seen, want);
  EXPECT_EQ(load_security_alerts(v.root(), kInternalStoreKey).size(), 2u * kEach);
  EXPECT_FALSE(fs::exists(v.root() / ".zuzovidodod/internal/counter.json.unreadable"));
}

// A store that does not read or parse is kept aside before the change writes over it, each time
// under a new name; earlier asides stay as they were.
TEST(InternalStore, UnreadableStoresAreKeptAsideUnderNewNames) {
  TempVault v;
  const fs::path dir = v.root() / ".zuzovidodod/internal";
  const std::string bad[] = {"not json", "{\"an\": \"object, not the list\"}", "[1, 2"};
  for (std::size_t i = 0; i < std::size(bad); ++i) {
    v.write(kStorePath, bad[i]);
    ASSERT_TRUE(change_internal_store(v.root(), kStore, StoreKind::Plain, {}, append_number(7)));
    EXPECT_EQ(v.read(kStorePath), "[\n  7\n]");
  }
  EXPECT_EQ(v.read(".zuzovidodod/internal/counter.json.unreadable"), bad[0]);
  EXPECT_EQ(v.read(".zuzovidodod/internal/counter.json.unreadable.1"), bad[1]);
  EXPECT_EQ(v.read(".zuzovidodod/internal/counter.json.unreadable.2"), bad[2]);

  // A readable store is not copied; a missing one has nothing to keep.
  ASSERT_TRUE(change_internal_store(v.root(), kStore, StoreKind::Plain, {}, append_number(8)));
  ASSERT_TRUE(
      change_internal_store(v.root(), "fresh.json", StoreKind::Plain, {}, append_number(1)));
  std::size_t asides = 0;
  for (const auto& e : fs::directory_iterator(dir))
    asides += e.path().string().find(".unreadable") != std::string::npos;
  EXPECT_EQ(asides, 3u);

  // A sealed store sealed under another key, and one that opens but whose record does not parse
  // (one bad alert empties the strict list the save would write over).
  ASSERT_TRUE(
      save_sealed_store(v.root(), kSecurityAlertsFile, "[]", std::vector<std::uint8_t>(32, 9)));
  const std::string foreign = v.read(".zuzovidodod/internal/security-alerts.json");
  ASSERT_TRUE(save_security_alerts(v.root(), kInternalStoreKey,
                                   {SecurityAlert::make("t", "high", "n", "d")}));
  EXPECT_EQ(v.read(".zuzovidodod/internal/security-alerts.json.unreadable"), foreign);
  auto alert = SecurityAlert::make("t", "high", "kept", "d");
  v.write(".zuzovidodod/internal/security-alerts.json", "[7," + alert.to_json() + "]");
  EXPECT_TRUE(load_security_alerts(v.root(), kInternalStoreKey).empty());
  ASSERT_TRUE(save_security_alerts(v.root(), kInternalStoreKey, {}));
  EXPECT_EQ(v.read(".zuzovidodod/internal/security-alerts.json.unreadable.1"),
            "[7," + alert.to_json() + "]");

  // A folder in the store's place is no file to keep aside: the change fails and leaves it.
  fs::create_directories(dir / "folder.json" / "inside");
  auto refused =
      change_internal_store(v.root(), "folder.json", StoreKind::Plain, {}, append_number(1));
  EXPECT_FALSE(refused);
  EXPECT_TRUE(fs::is_directory(dir / "folder.json" / "inside"));
  EXPECT_FALSE(fs::exists(dir / "folder.json.unreadable"));
}

// A failing edit or save leaves the store file as it was and no new aside.
TEST(InternalStore, AFailedChangeLeavesTheStoreAsItWas) {
  TempVault v;
  v.write(kStorePath, "garbage");
  auto failing = change_internal_store(
      v.root(), kStore, StoreKind::Plain, {},
      [](const std::optional<std::string>&) -> core::IoResult<StoreEdit> {
        return std::unexpected(core::IoError{0, "I/O error: cannot serialise"});
      });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message, "I/O error: cannot serialise");
  // The temporary sibling cannot be made: a non-empty folder holds its name.
  fs::create_directories(v.root() / ".zuzovidodod/internal/counter.json.tmp/x");
  auto unsaved = change_internal_store(v.root(), kStore, StoreKind::Plain, {}, append_number(1));
  ASSERT_FALSE(unsaved);
  EXPECT_TRUE(unsaved.error().message.starts_with("I/O error: ")) << unsaved.error().message;
  EXPECT_EQ(v.read(kStorePath), "garbage");
  EXPECT_FALSE(fs::exists(v.root() / ".zuzovidodod/internal/counter.json.unreadable"));
}

TEST(InternalStore, SealedStoresRoundTripUnderTheKey) {
  TempVault v;
  const fs::path path = internal_store_path(v.root(), "journal.json");
  const std::string json = R"([{"a":"ü — x","n":-1}])";
  ASSERT_TRUE(save_sealed_store(v.root(), "journal.json", json, kInternalStoreKey));
  const std::string first = v.read(".zuzovidodod/internal/journal.json");
  EXPECT_TRUE(first.starts_with("enc:v1:"));
  EXPECT_EQ(first.find('\n'), std::string::npos);
  EXPECT_EQ(read_internal_file(path, kInternalStoreKey), json);
  EXPECT_EQ(read_plain_internal_file(path), first);  // a plain reader never opens it
  EXPECT_FALSE(read_internal_file(path, std::vector<std::uint8_t>(32, 6)));
  ASSERT_TRUE(save_sealed_store(v.root(), "journal.json", json, kInternalStoreKey));
  EXPECT_NE(v.read(".zuzovidodod/internal/journal.json"), first);  // a fresh nonce
  EXPECT_EQ(mode_of(v.root() / ".zuzovidodod/internal"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);

  v.write(".zuzovidodod/internal/journal.json", " \n" + first + "\n");
  EXPECT_EQ(read_internal_file(path, kInternalStoreKey), json);
  v.write(".zuzovidodod/internal/journal.json", "ENC:V1:" + first.substr(7));
  EXPECT_EQ(read_internal_file(path, kInternalStoreKey),
            "ENC:V1:" + first.substr(7));  // not opened: plain text
  v.write(".zuzovidodod/internal/journal.json", "[1]");
  EXPECT_EQ(read_internal_file(path, kInternalStoreKey), "[1]");
  // A plain JSON file in a sealed store is read as it is and sealed by its next change.
  ASSERT_TRUE(change_internal_store(v.root(), "journal.json", StoreKind::Sealed, kInternalStoreKey,
                                    append_number(2)));
  EXPECT_TRUE(v.read(".zuzovidodod/internal/journal.json").starts_with("enc:v1:"));
  EXPECT_EQ(read_internal_file(path, kInternalStoreKey), "[\n  1,\n  2\n]");
}

// The raw append of a sealed store moves the kept elements in its buffer when they are compact
// already; whatever the current file, the store then holds what reading every element and
// writing them again gives, and an unreadable file is kept aside as by any change.
TEST(InternalStore, ARawSealedAppendGivesWhatAFullRewriteGives) {
  const nlohmann::ordered_json added = {{"n", "new \u00e9"}, {"x", 1}};
  auto full_rewrite = [&](const std::optional<std::string>& current, std::size_t cap) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    if (current)
      if (auto doc = core::parse_ordered_json(*current); doc && doc->is_array()) arr = *doc;
    arr.push_back(added);
    keep_newest(arr, cap);
    return core::dump_compact(arr);
  };
  // The plain texts; each is stored sealed, sealed between white space, and as it is.
  const std::vector<std::pair<std::string, bool>> texts = {
      {R"([{"a":"ü — x","n":-1},{"b":[true,false,null]},{"c":{}}])", true},
      {"[1,2,3,4,5]", true},
      {"[]", true},
      {" [1 , 2] \n", true},
      {"[\n  {\"a\": 1},\n  2\n]", true},
      {"[1.50,2,3]", true},
      {"[1,2,1e3]", true},
      {"[-0,5]", true},
      {"[1,18446744073709551615,-9223372036854775808]", true},
      {"[1,18446744073709551616]", true},
      {"[1,-9223372036854775809]", true},
      {R"(["\u0041","\/x","\n\t\"\\","\u001f","\u000a","\u001F","\u0000\u007f"])", true},
      {R"([[1,[2]],{"k":{"m":"\"q\\"}},"\ud83d\ude00"])", true},
      {"[1,", false},
      {R"({"a":1})", false},
      {R"([{"a":1,"a":2}])", false},
      {"[1] x", false},
      {"[1e999]", false},
      {"\xff", false},
  };
  const std::vector<std::uint8_t> other_key(32, 9);
  for (const auto& [text, reads] : texts)
    for (int form = 0; form < 4; ++form)
      for (std::size_t cap : {1u, 3u, 10u, 0u}) {
        TempVault v;
        const fs::path path = internal_store_path(v.root(), "journal.json");
        const std::string where = text + " form " + std::to_string(form) + " cap " + std::to_string(cap);
        bool file_reads = reads;
        if (form == 3) {
          // Sealed under another key: it does not open, so it reads as no file.
          ASSERT_TRUE(save_sealed_store(v.root(), "journal.json", text, other_key));
          file_reads = false;
        } else if (form < 2) {
          ASSERT_TRUE(save_sealed_store(v.root(), "journal.json", text, kInternalStoreKey));
          if (form == 1)
            v.write(".zuzovidodod/internal/journal.json",
                    " \n" + v.read(".zuzovidodod/internal/journal.json") + "\n");
        } else {
          v.write(".zuzovidodod/internal/journal.json", text);
        }
        const std::string before = v.read(".zuzovidodod/internal/journal.json");
        const auto current = form == 3 ? std::nullopt : read_internal_file(path, kInternalStoreKey);
        ASSERT_TRUE(append_store_element(v.root(), "journal.json", StoreKind::Sealed,
                                         kInternalStoreKey, added, cap))
            << where;
        EXPECT_TRUE(v.read(".zuzovidodod/internal/journal.json").starts_with("enc:v1:")) << where;
        EXPECT_EQ(read_internal_file(path, kInternalStoreKey), full_rewrite(current, cap)) << where;
        EXPECT_EQ(v.exists(".zuzovidodod/internal/journal.json.unreadable"), !file_reads) << where;
        if (!file_reads) {
          EXPECT_EQ(v.read(".zuzovidodod/internal/journal.json.unreadable"), before) << where;
        }
      }
}

// Raw appends of one sealed store from several threads share its buffer under its lock: none
// is lost.
TEST(InternalStore, ConcurrentRawSealedAppendsLoseNothing) {
  TempVault v;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(append_store_element(v.root(), "journal.json", StoreKind::Sealed,
                                         kInternalStoreKey,
                                         nlohmann::ordered_json{{"t", t}, {"i", i}}, 100));
    });
  for (auto& th : threads) th.join();
  auto doc = core::parse_json(
      *read_internal_file(internal_store_path(v.root(), "journal.json"), kInternalStoreKey));
  ASSERT_TRUE(doc && doc->is_array());
  EXPECT_EQ(doc->size(), 80u);
  std::vector<int> last(4, -1);
  for (const auto& e : *doc) {  // each thread's entries stay in its order
    EXPECT_GT(e["i"].get<int>(), last[e["t"].get<int>()]);
    last[e["t"].get<int>()] = e["i"].get<int>();
  }
  EXPECT_EQ(last, std::vector<int>(4, 19));
}

// A plain store file is exactly what Python writes with json.dumps(indent=2, ensure_ascii=False)
// for the same value.
TEST(InternalStore, PlainStoresAreWrittenAsPythonWritesThem) {
  SORVEL_REQUIRE_PEER(fs::exists("/usr/bin/python3"), "/usr/bin/python3");
  TempVault v;
  auto value = core::parse_ordered_json(R"({
    "name": "Zürich — \"quoted\" \\ / \u2028 \u007f",
    "control": "\u0001\b\f\n\r\t\u001f",
    "empty_list": [], "empty_map": {}, "nested": {"list": [1, -2, 18446744073709551615, -9223372036854775808],
    "deep": [[], [{}], {"x": null}]},
    "floats": [0.1, 1.5, -0.0, 1e16, 1.5e-7, 123456789012.25, 1e300, 2.0],
    "flags": [true, false], "emoji": "😀", "z_last": ""})");
  ASSERT_TRUE(value) << value.error().message;
  ASSERT_TRUE(save_plain_store(v.root(), "vault-stats.json", core::dump_pretty(*value)));
  const fs::path file = internal_store_path(v.root(), "vault-stats.json");
  const std::string ours = v.read(".zuzovidodod/internal/vault-stats.json");
  EXPECT_EQ(ours, python_dump(file));
  EXPECT_FALSE(ours.ends_with("\n"));
  EXPECT_EQ(mode_of(file), 0600u);
}

const std::vector<std::uint8_t> kWriterKey(32, 9);

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Fed in pieces of any size (empty ones, pieces that end inside a Base64 group, one larger than
// the writer's own chunk), the file is one sealed text of the whole JSON, as the store's reader
// opens it; the store changes only at the commit.
TEST(StoreFileWriter, ASealedTextWrittenInPiecesIsTheWholeTextSealed) {
  TempVault v;
  ASSERT_TRUE(ensure_internal_dir(v.root()));
  const fs::path path = internal_store_path(v.root(), "pieces.json");
  auto list = [](int n) {
    std::string json = "[";
    for (int i = 0; i < n; ++i) json += "\"caf\xC3\xA9 " + std::to_string(i) + "\",";
    json.back() = ']';
    return json;
  };
  const std::string small = list(300), large = list(40'000);
  const struct {
    const std::string& json;
    std::size_t piece;
  } cases[] = {{small, 1}, {small, 2},      {small, 3},
               {small, 7}, {large, 65'537}, {large, large.size()}};
  for (const auto& [json, piece] : cases) {
    SCOPED_TRACE(piece);
    ASSERT_TRUE(write_internal_file(path, "old"));
    auto w = SealedStoreWriter::create(path, kWriterKey);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->append(""));
    for (std::size_t at = 0; at < json.size(); at += piece)
      ASSERT_TRUE(w->append(std::string_view(json).substr(at, piece)));
    ASSERT_TRUE(w->finish());
    EXPECT_EQ(*core::read_whole_file(path), "old");
    ASSERT_TRUE(w->commit());
    // Compared as truth values: a difference would print megabytes.
    EXPECT_TRUE(*core::read_whole_file(path) == w->text());
    EXPECT_TRUE(read_internal_file(path, kWriterKey) == json);
    EXPECT_EQ(w->text().size(), seal_internal_text(json, kWriterKey)->size());
  }
  EXPECT_EQ(names_in(path.parent_path()), std::set<std::string>{"pieces.json"});
}

// A writer dropped before its commit, at any step, leaves the store as it was and no
// temporary file; one left by a crash is replaced.
TEST(StoreFileWriter, AnUncommittedWriterLeavesTheStoreAsItWas) {
  TempVault v;
  ASSERT_TRUE(ensure_internal_dir(v.root()));
  const fs::path path = internal_store_path(v.root(), "kept.json");
  ASSERT_TRUE(write_internal_file(path, "[1]"));
  ASSERT_TRUE(write_internal_file(path.string() + ".tmp", "left by a crash"));
  for (int steps = 0; steps < 3; ++steps) {
    {
      auto w = SealedStoreWriter::create(path, kWriterKey);
      ASSERT_TRUE(w);
      if (steps > 0) {
        ASSERT_TRUE(w->append("[2]"));
      }
      if (steps > 1) {
        ASSERT_TRUE(w->finish());
      }
    }
    EXPECT_EQ(*core::read_whole_file(path), "[1]") << steps;
    EXPECT_EQ(names_in(path.parent_path()), std::set<std::string>{"kept.json"}) << steps;
  }
}

// Two stores change as one: when the second cannot be put in place (a folder stands there),
// the first is put back as it was, and nothing but the stores is left.
TEST(StoreFileWriter, APairCommitChangesBothStoresOrNeither) {
  TempVault v;
  ASSERT_TRUE(ensure_internal_dir(v.root()));
  const fs::path first = internal_store_path(v.root(), "first.json");
  const fs::path second = internal_store_path(v.root(), "second.json");
  auto finished = [](const fs::path& path, std::string_view bytes) {
    auto w = StoreFileWriter::create(path);
    EXPECT_TRUE(w && w->write(bytes) && w->finish());
    return std::move(*w);
  };
  for (bool first_exists : {true, false}) {
    SCOPED_TRACE(first_exists);
    fs::remove(first);
    if (first_exists) {
      ASSERT_TRUE(write_internal_file(first, "first before"));
    }
    fs::create_directories(second / "inside");
    StoreFileWriter a = finished(first, "first after"), b = finished(second, "second after");
    auto c = commit_store_pair(a, b);
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().message.starts_with("I/O error: ")) << c.error().message;
    EXPECT_EQ(fs::exists(first), first_exists);
    if (first_exists) {
      EXPECT_EQ(*core::read_whole_file(first), "first before");
    }
  }
  std::set<std::string> before = names_in(first.parent_path());
  EXPECT_EQ(before, std::set<std::string>{"second.json"});

  fs::remove_all(second);
  ASSERT_TRUE(write_internal_file(first, "first before"));
  // A ".previous" name left by a crash between the two renames is cleared first.
  ASSERT_TRUE(write_internal_file(first.string() + ".previous", "stale"));
  StoreFileWriter a = finished(first, "first after"), b = finished(second, "second after");
  ASSERT_TRUE(commit_store_pair(a, b));
  EXPECT_EQ(*core::read_whole_file(first), "first after");
  EXPECT_EQ(*core::read_whole_file(second), "second after");
  EXPECT_EQ(names_in(first.parent_path()), (std::set<std::string>{"first.json", "second.json"}));
}

// Held, the files the stores had stay readable through their descriptors once replaced, and the
// folder holds the new stores alone.
TEST(StoreFileWriter, APairCommitCanHoldTheReplacedFiles) {
  auto finished = [](const fs::path& path, std::string_view bytes) {
    auto w = StoreFileWriter::create(path);
    EXPECT_TRUE(w && w->write(bytes) && w->finish());
    return std::move(*w);
  };
  for (bool first_exists : {true, false}) {
    for (bool second_exists : {true, false}) {
      SCOPED_TRACE(::testing::Message() << first_exists << second_exists);
      TempVault v;
      ASSERT_TRUE(ensure_internal_dir(v.root()));
      const fs::path first = internal_store_path(v.root(), "first.json");
      const fs::path second = internal_store_path(v.root(), "second.json");
      std::vector<std::string> before;
      if (first_exists) {
        ASSERT_TRUE(write_internal_file(first, "first before"));
        before.push_back("first before");
      }
      if (second_exists) {
        ASSERT_TRUE(write_internal_file(second, "second before"));
        before.push_back("second before");
      }
      StoreFileWriter a = finished(first, "first after"), b = finished(second, "second after");
      std::vector<core::UniqueFd> replaced;
      ASSERT_TRUE(commit_store_pair(a, b, &replaced));
      EXPECT_EQ(*core::read_whole_file(first), "first after");
      EXPECT_EQ(*core::read_whole_file(second), "second after");
      EXPECT_EQ(names_in(first.parent_path()),
                (std::set<std::string>{"first.json", "second.json"}));
      std::vector<std::string> held;
      for (const core::UniqueFd& fd : replaced) {
        auto text = core::read_open_file(fd.get());
        ASSERT_TRUE(text);
        held.push_back(*text);
      }
      EXPECT_EQ(held, before);
    }
  }
}

}  // namespace
}  // namespace sorvel
