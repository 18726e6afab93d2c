/*
 * Checks the sync state file from text to record and back, the notice cap and the error texts. The
 * parsing tests work on literal JSON, while the file tests go through load and write in a
 * temporary folder. Expected strings are spelled out in full where the exact format matters, so a
 * change of key order or indentation fails here.
 */
#include "core/sync/sync_state.h"

#include <gtest/gtest.h>

#include "core/sync/git_test_util.h"

namespace sorvel::core {
namespace {

namespace fs = std::filesystem;
using sorvel::testing::TempDir;

// Holds just the required keys. Tests take off the closing brace and append further keys to it.
constexpr std::string_view kMinimal =
    R"({"sync_version":2,"backend":"hosted","group_id":"g","device_id":"d","last_synced_version":3,)"
    R"("server_url":"https://s"})";

// Without dismissed the notice lacks one required key, which must make the whole record fail.
std::string notice_text(bool with_dismissed = true) {
  std::string n = R"({"id":1,"at":"2024-01-01T00:00:00+00:00","version":4,"path":"a.md","title":"A",)"
                  R"("mine_lost":true,"kept_updated_at":"k","lost_updated_at":"l")";
  if (with_dismissed) n += R"(,"dismissed":false)";
  return n + "}";
}

TEST(SyncStateFile, AMissingFileOrFolderIsNoState) {
  TempDir dir;
  auto none = load_sync_state_v2(dir.path());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // The folder alone, without the file in it, must still give no state and no error.
  fs::create_directories(dir.path() / ".zuzovidodod");
  none = load_sync_state_v2(dir.path());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST(SyncStateFile, OptionalKeysReadAsNoneAndAreWrittenAsTheFormatSays) {
  auto s = parse_sync_state(kMinimal);
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->last_synced_commit);
  EXPECT_FALSE(s->extra);
  EXPECT_FALSE(s->vault_id);
  EXPECT_FALSE(s->restore_key_published);
  EXPECT_TRUE(s->merge_notices.empty());
  // last_synced_commit appears as null although the input never named it; the other absent keys
  // stay out.
  EXPECT_EQ(serialize_sync_state(*s),
            "{\n  \"sync_version\": 2,\n  \"backend\": \"hosted\",\n  \"group_id\": \"g\",\n"
            "  \"device_id\": \"d\",\n  \"last_synced_commit\": null,\n  \"last_synced_version\": 3,\n"
            "  \"server_url\": \"https://s\"\n}");

  // An empty notice list disappears on the next write; extra keeps its key order.
  std::string text(kMinimal);
  // Removes the closing brace so that the next line can go on with more keys.
  text.pop_back();
  text += R"(,"extra":{"z":1,"a":[2,{"y":0,"b":1}]},"merge_notices":[],"vault_id":"v"})";
  auto t = parse_sync_state(text);
  ASSERT_TRUE(t) << t.error();
  // z before a and y before b: a parse that sorts its keys would turn both pairs round.
  EXPECT_EQ(t->extra, R"({"z":1,"a":[2,{"y":0,"b":1}]})");
  const std::string written = serialize_sync_state(*t);
  EXPECT_EQ(written.find("merge_notices"), std::string::npos);
  auto back = parse_sync_state(written);
  ASSERT_TRUE(back) << back.error();
  // Equality holds although the empty list was not written, because a missing merge_notices reads
  // as an empty one.
  EXPECT_EQ(*back, *t);
}

TEST(SyncStateFile, MalformedRecordsAreRefused) {
  std::string base(kMinimal);
  base.pop_back();
  // Each text is paired with whether it must parse. 4294967296 is one more than a 32-bit unsigned
  // field can hold, -1 has no unsigned value and 1.5 is no integer. The array of seven values ends
  // at server_url, so the optional fields after it keep their defaults.
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {base + "}  \n\t", true},
      {base + "} x", false},
      {base + R"(,"backend":"gdrive"})", false},  // a key given twice
      {base + R"(,"merge_notices":[)" + notice_text(false) + "]}", false},
      {base + R"(,"merge_notices":[)" + notice_text() + "]}", true},
      {R"({"sync_version":4294967296,"backend":"h","group_id":"g","device_id":"d","last_synced_version":1,"server_url":""})",
       false},
      {R"({"sync_version":2,"backend":"h","group_id":"g","device_id":"d","last_synced_version":-1,"server_url":""})",
       false},
      {R"({"sync_version":2,"backend":"h","group_id":"g","device_id":"d","last_synced_version":1.5,"server_url":""})",
       false},
      {R"({"sync_version":2,"backend":"h","group_id":"g","device_id":"d","server_url":""})", false},
      {R"([2,"hosted","g","d",null,7,"https://s"])", true},
      {R"([2,"hosted","g","d",null,7,"https://s",{"b":1,"a":2},[[1,"at",4,"p","t",false,"k","l",true]]])", true},
  };
  for (const auto& c : cases) {
    auto s = parse_sync_state(c.text);
    EXPECT_EQ(s.has_value(), c.ok) << c.text << " -> " << (s ? std::string("ok") : s.error());
  }
  // Reads the last case again, so a new case must go before it or the checks below look at the
  // wrong record.
  auto arr = parse_sync_state(cases[std::size(cases) - 1].text);
  ASSERT_TRUE(arr);
  // In the array form extra is found by position 7, and its keys must keep their order there too.
  EXPECT_EQ(arr->extra, R"({"b":1,"a":2})");
  ASSERT_EQ(arr->merge_notices.size(), 1u);
  EXPECT_TRUE(arr->merge_notices[0].dismissed);
}

TEST(SyncStateFile, WritingCreatesTheFolderAndReadsBack) {
  TempDir dir;
  SyncStateV2 s;
  s.backend = "hosted";
  s.group_id = "g";
  s.device_id = "d";
  s.last_synced_commit = std::string(40, 'a');
  s.last_synced_version = 9;
  s.server_url = "https://s";
  // The values follow the member order of MergeNotice, ending with mine_lost true, the two times
  // and dismissed false.
  s.merge_notices.push_back({1, "2024-01-01T00:00:00+00:00", 9, "a.md", "A", true, "k", "l", false});
  ASSERT_TRUE(write_sync_state(dir.path(), s));
  const std::string text = sorvel::testing::read_file(sync_state_path(dir.path()));
  EXPECT_TRUE(text.ends_with("}")) << text;
  // The line breaks and two spaces in the pattern pin the indented layout as well as the value.
  EXPECT_NE(text.find("\n  \"last_synced_version\": 9,\n"), std::string::npos) << text;
  auto back = load_sync_state_v2(dir.path());
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, s);

  // Cut off after a key: readable as UTF-8 but not as JSON, so the kind is Json.
  sorvel::testing::write_file(sync_state_path(dir.path()), "{\"sync_version\":");
  auto bad = load_sync_state_v2(dir.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, SyncError::Kind::Json);
  // These bytes are not UTF-8, so reading fails before any parse and the kind is Io.
  sorvel::testing::write_file(sync_state_path(dir.path()), "\xff\xfe");
  bad = load_sync_state_v2(dir.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, SyncError::Kind::Io);
}

TEST(SyncStateFile, TheNoticeCapDropsDismissedNoticesFirst) {
  std::vector<MergeNotice> n;
  // Ids 1 to 102 with 50 and 80 dismissed: the cap has to remove two, and exactly those two should
  // go.
  for (std::uint64_t i = 1; i <= 102; ++i) n.push_back({i, "", 1, "p", "t", false, "", "", i == 50 || i == 80});
  cap_merge_notices(n);
  ASSERT_EQ(n.size(), 100u);
  EXPECT_EQ(n[0].id, 1u);
  for (const auto& m : n) EXPECT_FALSE(m.dismissed);
  // Back to 101 notices, now with none dismissed, so the fallback to the first one is tested.
  n.push_back({103, "", 1, "p", "t", false, "", "", false});
  cap_merge_notices(n);
  ASSERT_EQ(n.size(), 100u);
  EXPECT_EQ(n[0].id, 2u);  // none dismissed: the first goes
  EXPECT_EQ(n.back().id, 103u);
}

TEST(SyncErrorText, FixedTextsAndBundleKinds) {
  EXPECT_EQ(SyncError::version_conflict(7, 5, 6).message(), "server at v7, we expected v6");
  EXPECT_EQ(SyncError::not_configured().message(), "sync not configured");
  EXPECT_EQ(SyncError::other("plain").message(), "plain");
  // Only the start is compared; it shows that the server's id comes first and this vault's second.
  EXPECT_TRUE(SyncError::vault_mismatch("S", "L").message().starts_with(
      "sync was set up for a different vault (server: S, this vault: L); nothing was sent"));
  EXPECT_EQ(SyncError::of(SyncError::Kind::ReauthRequired).message(),
            "reauth required \xE2\x80\x94 password changed on another device");
  EXPECT_EQ(sync_error_from_bundle_error(BundleError::invalid("x")).kind, SyncError::Kind::Other);
  EXPECT_EQ(sync_error_from_bundle_error(BundleError::invalid("x")).message(), "x");
}

}  // namespace
}  // namespace sorvel::core
