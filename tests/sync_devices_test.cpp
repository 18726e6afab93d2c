// Devices of one account kept in step through the local stand-in of the hosted sync service:
// each device is a vault of its own with its own credential store. After every scenario each
// vault holds every edit, and so does the service's own copy, opened in Python with the group
// key and fetched by the git CLI into an empty repository.

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "app/commands/crypto.h"
#include "app/commands/sync_commands.h"
#include "app/commands/test_call.h"
#include "app/state/state_registry.h"
#include "app/sync/v2/password_change.h"
#include "app/sync/v2/test_device.h"
#include "app/vault/test_env.h"
#include "app/vault/vault_open.h"
#include "core/sync/git_test_util.h"
#include "core/crypto/key_file.h"
#include "core/util/encoding.h"
#include "core/util/log.h"
#include "tests/fakes/sync_service.h"
#include "tests/sync_copies.h"
#include "tests/peer.h"
#include "tests/peer_util.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::SyncDevice;
using testing::SyncServiceStandIn;

// The default time is the same for each page, which is enough while devices edit different pages.
// Tests in which two edits of one page compete pass their own times, because the later one decides
// which text stays.
std::string page(std::string_view id, std::string_view title, std::string_view body,
                 std::string_view updated = "2024-01-01T00:00:00Z") {
  return testing::page_text(id, title, body, "", updated);
}

class SyncDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    SORVEL_START_SYNC_SERVICE(service, testing::kTestAccount, testing::kTestVaultId, testing::kTestGroupId);
  }

  // A device of the account; the first one sets the account's copy up with a snapshot.
  std::unique_ptr<SyncDevice> device(std::string id, bool first = false) {
    // The first device has to be made before the others: it joins a service that holds nothing and
    // fills it, while a later device joins and takes what is there. Each call joins under its own
    // id, and the caller owns the result.
    auto d = std::make_unique<SyncDevice>(std::move(id));
    d->join(service->url());
    if (first) {
      // This push becomes version 1, the base on which the version numbers expected by the tests
      // are built: the next push is 2, and a device that has just joined stands at 1.
      d->commit_page("general/start.md", page("p0", "Start", "first words\n"));
      auto pushed = d->engine()->push();
      // EXPECT and not ASSERT, since ASSERT leaves with a plain return and this function has to
      // return a device.
      EXPECT_TRUE(pushed) << pushed.error().message();
    } else {
      d->first_pull();
    }
    return d;
  }

  // The paths at the tip of the service's copy, opened with the account's group key.
  std::string service_tree_at_tip(const fs::path& scratch) {
    // Only the paths are kept, so this shows that a page arrived but not with which words. Tests
    // that care about the bytes compare the result of service_files itself.
    std::string paths;
    for (const auto& [path, bytes] : testing::service_files(*service, testing::filled_key(1), scratch))
      paths += path + "\n";
    return paths;
  }

  static std::string group_key_hex() {
    auto k = testing::filled_key(1);
    return core::hex_encode(k.span());
  }

  // Owned by the fixture, so it outlives the devices, which are locals of the test bodies and talk
  // to it by URL until they are destroyed.
  std::unique_ptr<SyncServiceStandIn> service;
};

// Both devices start from version 1 and commit offline. A's push goes out as a plain increment;
// B's finds the service ahead and has to merge before it can send. No page was edited twice, so
// both new pages have to be in the result.
TEST_F(SyncDevices, EditsToDifferentPagesReachEveryDevice) {
  auto a = device("device-a", true);
  auto b = device("device-b");
  EXPECT_EQ(b->dir.read("general/start.md"), a->dir.read("general/start.md"));

  a->commit_page("general/a.md", page("pa", "From A", "a\n"));
  b->commit_page("general/b.md", page("pb", "From B", "b\n"));
  auto pa = a->engine()->push();
  ASSERT_TRUE(pa) << pa.error().message();
  EXPECT_EQ(pa->bundle_type, "incremental");
  // B's push conflicts, pulls A's version and merges, then sends the merge.
  auto pb = b->engine()->push();
  ASSERT_TRUE(pb) << pb.error().message();
  // A pushed before B's merge existed, so it needs this pull to get general/b.md and to stand
  // where B stands.
  auto pulled = a->engine()->pull();
  ASSERT_TRUE(pulled) << pulled.error().message();
  for (SyncDevice* d : {a.get(), b.get()}) {
    EXPECT_TRUE(d->dir.exists("general/a.md")) << d->device_id;
    EXPECT_TRUE(d->dir.exists("general/b.md")) << d->device_id;
    EXPECT_EQ(testing::git_cli(d->root(), "fsck --no-progress").status, 0);
  }
  // Equal heads mean more than equal files: A took over B's merge commit. If A had made a merge of
  // its own, the files could match while the histories went apart, and each sync could bring a new
  // merge.
  EXPECT_EQ(a->head(), b->head());
  testing::TempDir scratch;
  const std::string tree = service_tree_at_tip(scratch.path());
  EXPECT_NE(tree.find("general/a.md"), std::string::npos) << tree;
  EXPECT_NE(tree.find("general/b.md"), std::string::npos) << tree;
}


// A's edit is dated 1 February and B's 1 March. A pushes first, so B is the one that merges; the
// date and not the order of arrival decides, and "words of B" stays on both.
TEST_F(SyncDevices, EditsToOnePageKeepTheLoserInHistoryAndANotice) {
  auto a = device("device-a", true);
  auto b = device("device-b");
  a->commit_page("general/start.md", page("p0", "Start", "words of A\n", "2024-02-01T00:00:00Z"));
  b->commit_page("general/start.md", page("p0", "Start", "words of B\n", "2024-03-01T00:00:00Z"));
  ASSERT_TRUE(a->engine()->push());
  auto pb = b->engine()->push();
  ASSERT_TRUE(pb) << pb.error().message();
  auto pa = a->engine()->pull();
  ASSERT_TRUE(pa) << pa.error().message();
  // The later edit wins on both; the earlier one stays in history and is named by a notice on the
  // device that merged.
  for (SyncDevice* d : {a.get(), b.get()}) {
    EXPECT_NE(d->dir.read("general/start.md").find("words of B"), std::string::npos) << d->device_id;
    // --full-history is needed: for a single path git log by default follows only the parent of a
    // merge that has the same content. The merge here equals B's side, so A's commit would be left
    // out of the output although it is still in the repository. -p prints the changed lines, which
    // the search relies on.
    auto log = testing::git_cli(d->root(), "log -p --all --full-history -- general/start.md");
    EXPECT_NE(log.output.find("words of A"), std::string::npos) << d->device_id << log.output;
    EXPECT_EQ(testing::git_cli(d->root(), "fsck --no-progress").status, 0);
  }
  const auto notices = b->state().merge_notices;
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].path, "general/start.md");
  // B did the merge and its own version was kept, so the notice tells of A's version being
  // replaced and not of a loss on B.
  EXPECT_FALSE(notices[0].mine_lost);
  EXPECT_EQ(notices[0].id, 1u);
  EXPECT_TRUE(notices[0].at.ends_with("+00:00")) << notices[0].at;
}

// A, B and C edit one page offline, in that order of time, and push in each order of the table.
// Every device is told, once per merge that chose between versions of the page, whether its own
// version was the one replaced; the latest edit (C's) is what every copy ends with, and every
// edit stays in history.
TEST_F(SyncDevices, ThreeEditsOfOnePageTellEachDeviceWhetherItsVersionLost) {
  struct Row {
    std::string order;  // the devices in the order they push
    // The first number of a pair counts notices with mine_lost true, the second those with false.
    // The counting at the end of the loop fills its pair in the same order.
    std::map<char, std::pair<int, int>> lost_kept;  // per device: notices with mine_lost true / false
  };
  // In the row "bac", {'a', {2, 0}} says that A gets two notices, both telling it that its version
  // was replaced. C has 0 as its first number in each row, because its edit is the latest and
  // nothing replaces it. The second numbers change with the push order, so a new order needs
  // counts of its own.
  const std::vector<Row> rows = {
      {"abc", {{'a', {2, 1}}, {'b', {1, 2}}, {'c', {0, 2}}}},
      {"cba", {{'a', {1, 0}}, {'b', {1, 1}}, {'c', {0, 2}}}},
      {"bac", {{'a', {2, 0}}, {'b', {1, 1}}, {'c', {0, 1}}}},
  };
  const std::string path = "general/start.md";
  for (const Row& row : rows) {
    SCOPED_TRACE("pushed in the order " + row.order);
    // SetUp has started the service for the first row. Each later row gets a new one, since the
    // first device expects to fill an empty copy. The address comparison works because row is a
    // reference into rows; with a copy it would hold for the first row too.
    if (&row != &rows.front()) SORVEL_START_SYNC_SERVICE(service, testing::kTestAccount, testing::kTestVaultId, testing::kTestGroupId);
    std::map<char, std::unique_ptr<SyncDevice>> devices;
    // Assigned one by one, since A must have pushed the snapshot before B and C can pull it.
    devices['a'] = device("device-a", true);
    devices['b'] = device("device-b");
    devices['c'] = device("device-c");
    // The date comes from the letter: 'a' gives 2024-02-01, 'b' 2024-02-02 and 'c' 2024-02-03. All
    // three commits are made before the first push, so they share the snapshot as their base and
    // truly compete.
    for (auto& [name, d] : devices)
      d->commit_page(path, page("p0", "Start", std::string("words of ") + name + "\n",
                                "2024-02-0" + std::to_string(name - 'a' + 1) + "T00:00:00Z"));
    for (char name : row.order) {
      auto pushed = devices.at(name)->engine()->push();
      ASSERT_TRUE(pushed) << name << ": " << pushed.error().message();
    }
    // A device that pushed early has not seen the merges made after it. This round brings all
    // three to the last version, and with it the notices that are counted below.
    for (auto& [name, d] : devices) {
      auto pulled = d->engine()->pull();
      ASSERT_TRUE(pulled) << name << ": " << pulled.error().message();
    }

    testing::TempDir scratch;
    const testing::VaultFiles at_service = testing::service_files(*service, testing::filled_key(1), scratch.path());
    EXPECT_NE(at_service.at(path).find("words of c"), std::string::npos);
    for (auto& [name, d] : devices) {
      SCOPED_TRACE(d->device_id);
      EXPECT_EQ(d->head(), devices['a']->head());
      // Compares bytes in both directions, so a page too many fails as well as a missing one. The
      // expected value is an empty string so that a failure prints the paths concerned.
      EXPECT_EQ(testing::differing_paths(testing::vault_files(d->root()), at_service), "");
      EXPECT_EQ(testing::git_cli(d->root(), "fsck --no-progress").status, 0);
      const std::string log = testing::git_cli(d->root(), "log -p --all --full-history -- " + path).output;
      for (char other : std::string("abc")) EXPECT_NE(log.find(std::string("words of ") + other), std::string::npos);
      // Notices of other paths are passed over, so the table speaks of this one page only.
      std::pair<int, int> counted{0, 0};
      for (const core::MergeNotice& n : d->state().merge_notices)
        if (n.path == path) ++(n.mine_lost ? counted.first : counted.second);
      EXPECT_EQ(counted, row.lost_kept.at(name));
    }
  }
}

// Versions 1 and 2 are the start page and a1, and all three devices stand at 2 when C
// force-pushes. A and B then have commits on a history the service no longer lists, and their
// pushes must carry these over to C's snapshot.
TEST_F(SyncDevices, AfterAForcePushTheOthersFollowTheServiceAndLoseNothing) {
  auto a = device("device-a", true);
  auto b = device("device-b");
  auto c = device("device-c");
  a->commit_page("general/a1.md", page("a1", "A1", "a1\n"));
  ASSERT_TRUE(a->engine()->push());
  ASSERT_TRUE(b->engine()->pull());
  ASSERT_TRUE(c->engine()->pull());
  // C replaces the account's copy with one snapshot, numbered above every device's position.
  c->commit_page("general/c.md", page("pc", "C", "c\n"));
  auto forced = c->engine()->force_push([](const SnapshotProgress&) {});
  ASSERT_TRUE(forced) << forced.error().message();
  EXPECT_EQ(forced->version, 3u);
  EXPECT_EQ(forced->bundle_type, "snapshot");
  // The snapshot stands alone: versions 1 and 2 are gone from the list, so a device at 2 cannot go
  // on by increments from its old position and has to take version 3 as a whole.
  EXPECT_EQ(service->state()["versions"].size(), 1u);

  a->commit_page("general/a2.md", page("a2", "A2", "a2\n"));
  b->commit_page("general/b.md", page("pb", "B", "b\n"));
  // ASSERT stops at the first device that fails, and the id in the message tells which. B pushes
  // after A, so it meets both C's snapshot and what A has just sent.
  for (SyncDevice* d : {a.get(), b.get()}) {
    auto pushed = d->engine()->push();
    ASSERT_TRUE(pushed) << d->device_id << ": " << pushed.error().message();
  }
  // A second round is needed because A pushed before B, and C has seen neither of their pages.
  for (SyncDevice* d : {a.get(), b.get(), c.get()}) {
    auto pulled = d->engine()->pull();
    ASSERT_TRUE(pulled) << d->device_id << ": " << pulled.error().message();
  }
  for (SyncDevice* d : {a.get(), b.get(), c.get()}) {
    for (const char* p : {"general/start.md", "general/a1.md", "general/a2.md", "general/b.md", "general/c.md"})
      EXPECT_TRUE(d->dir.exists(p)) << d->device_id << " lacks " << p;
    // Compared with the service's own number and not with a literal, so the check does not depend
    // on how many versions the pushes took.
    EXPECT_EQ(d->state().last_synced_version, service->state()["current_version"].get<std::uint64_t>());
  }
  testing::TempDir scratch;
  const std::string tree = service_tree_at_tip(scratch.path());
  for (const char* p : {"general/a2.md", "general/b.md", "general/c.md"})
    EXPECT_NE(tree.find(p), std::string::npos) << tree;
}

// A 409 answer normally tells a device where the service stands. With an empty body or an HTML
// page it tells nothing, and that must not be taken for an account with no versions: a snapshot
// sent on that ground would replace the history. Both pushes still have to succeed, as increments.
TEST_F(SyncDevices, AnEmptyConflictAnswerNeverEmptiesTheAccount) {
  auto a = device("device-a", true);
  for (const char* fault : {"409_empty", "409_html"}) {
    a->commit_page(std::string("general/") + fault + ".md", page(fault, fault, "x\n"));
    service->fault("push", fault);
    auto pushed = a->engine()->push();
    ASSERT_TRUE(pushed) << fault << ": " << pushed.error().message();
    EXPECT_EQ(pushed->bundle_type, "incremental") << fault;
  }
  const json st = service->state();
  // The snapshot from the setup is still the latest one, and the three versions are that snapshot
  // and one increment for each fault.
  EXPECT_EQ(st["latest_snapshot_version"], 1);
  ASSERT_EQ(st["versions"].size(), 3u);
  EXPECT_EQ(st["versions"][0]["type"], "snapshot");
}

// The upload of first.md is stopped inside the service while during.md is committed locally. The
// rule under test is that a finished push records the commit it sent, not the head at the time the
// answer arrives.
TEST_F(SyncDevices, ACommitMadeWhileAnUploadIsHeldReachesTheOthers) {
  auto a = device("device-a", true);
  auto b = device("device-b");
  a->commit_page("general/first.md", page("f", "First", "f\n"));
  service->fault("push", "hold");
  // The engine is fetched here on the main thread, so the pushing thread does not call engine()
  // while the main thread works with the device. The shared pointer also serves the second push.
  std::shared_ptr<SyncEngine> ea = a->engine();
  // Starts as an error, so a thread that never stored its result shows up as a failed push.
  core::SyncResult<PushResult> held = std::unexpected(core::SyncError::other("not run"));
  std::thread pusher([&] { held = ea->push(); });
  // Waits until the service reports the upload as held; a commit made earlier could slip into the
  // bundle and the case would not arise. It has to be EXPECT: an ASSERT would leave the function
  // while the thread is still joinable, and the destructor of std::thread would then end the
  // program.
  EXPECT_EQ(service->control("/__test__/wait_held", json::object())["held"], true);
  const std::string during = a->commit_page("general/during.md", page("d", "During", "d\n"));
  service->control("/__test__/release", json::object());
  // held is written by the other thread and may be read only after this join.
  pusher.join();
  ASSERT_TRUE(held) << held.error().message();
  // Had the first push recorded the head, the engine would take during.md as already sent, and the
  // next push would have nothing to send.
  EXPECT_NE(a->state().last_synced_commit, during);
  auto again = ea->push();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->bundle_type, "incremental");
  EXPECT_EQ(a->state().last_synced_commit, during);
  auto pulled = b->engine()->pull();
  ASSERT_TRUE(pulled) << pulled.error().message();
  EXPECT_TRUE(b->dir.exists("general/first.md"));
  EXPECT_TRUE(b->dir.exists("general/during.md"));
  // B has no commits of its own, so it ends on exactly A's commit and no merge is made.
  EXPECT_EQ(b->head(), during);
}

// B stands at version 1 with version 2 waiting, so each failed pull had something to apply. State
// and head are compared after each one, since a position that moved without its commits would make
// later pulls pass over a version.
TEST_F(SyncDevices, BadAnswersLeaveThePositionUnchanged) {
  auto a = device("device-a", true);
  auto b = device("device-b");
  a->commit_page("general/next.md", page("n", "Next", "n\n"));
  ASSERT_TRUE(a->engine()->push());
  // Only the start of a message is compared, because what follows comes from the parser, the
  // answer's body or the transport.
  const struct {
    const char* route;
    const char* value;
    const char* message_start;
  } pulls[] = {
      {"manifest", "garbage", "manifest parse error: "},
      {"manifest", "duplicate_keys", "manifest parse error: "},
      {"manifest", "html502", "manifest fetch failed (502 Bad Gateway): <html>"},
      {"pull", "truncated", "HTTP error: "},
  };
  const core::SyncStateV2 before = b->state();
  const std::string head = b->head();
  for (const auto& f : pulls) {
    service->fault(f.route, f.value);
    auto r = b->engine()->pull();
    ASSERT_FALSE(r) << f.value;
    EXPECT_TRUE(r.error().message().starts_with(f.message_start)) << f.value << ": " << r.error().message();
    EXPECT_EQ(b->state(), before) << f.value;
    EXPECT_EQ(b->head(), head) << f.value;
  }
  // A skipped version is refused, not jumped over.
  a->commit_page("general/later.md", page("l", "Later", "l\n"));
  ASSERT_TRUE(a->engine()->push());
  // The service now has versions 1 to 3 and leaves 2 out of what it shows. B at 1 sees 3 as the
  // next one; applying it would lose next.md, so the pull has to stop.
  service->config({{"hidden", json::array({2})}});
  auto skipped = b->engine()->pull();
  ASSERT_FALSE(skipped);
  EXPECT_TRUE(skipped.error().message().ends_with("refusing to skip")) << skipped.error().message();
  EXPECT_EQ(b->state(), before);
  // Shown again before B's last pull, which would otherwise be refused for the same gap.
  service->config({{"hidden", json::array()}});

  // A device under another group key opens nothing and records nothing.
  SyncDevice stranger("device-x", 9);
  stranger.join(service->url());
  // The engine is made before state and head are noted, so that only the pull lies between the two
  // readings.
  std::shared_ptr<SyncEngine> stranger_engine = stranger.engine();
  const core::SyncStateV2 stranger_before = stranger.state();
  const std::string stranger_head = stranger.head();
  auto opened = stranger_engine->pull();
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().message().starts_with("decryption failed: ")) << opened.error().message();
  EXPECT_EQ(stranger.state(), stranger_before);
  EXPECT_EQ(stranger.head(), stranger_head);

  // After five failed pulls B takes versions 2 and 3 in one go, which shows that none of them left
  // something behind that blocks it.
  auto fine = b->engine()->pull();
  ASSERT_TRUE(fine) << fine.error().message();
  EXPECT_TRUE(b->dir.exists("general/next.md"));
  EXPECT_TRUE(b->dir.exists("general/later.md"));
}

// The upload breaks off once before the service stores the bundle and once after. The device
// cannot tell the two apart, so in both cases its position has to stay at version 1 until it
// learns more.
TEST_F(SyncDevices, CutUploadsLoseNothing) {
  auto a = device("device-a", true);
  auto b = device("device-b");
  a->commit_page("general/one.md", page("1", "One", "1\n"));
  const core::SyncStateV2 before = a->state();
  service->fault("push", "cut_before_store");
  auto cut = a->engine()->push();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, core::SyncError::Kind::Http) << cut.error().message();
  EXPECT_EQ(a->state(), before);

  // Stored, but the answer never came: the next push finds the service a version ahead, pulls
  // its own bundle and goes on.
  service->fault("push", "cut_after_store");
  cut = a->engine()->push();
  ASSERT_FALSE(cut);
  EXPECT_EQ(a->state(), before);
  a->commit_page("general/two.md", page("2", "Two", "2\n"));
  // The service holds one.md as version 2 while A still counts itself at 1. The push has to take
  // in version 2 first and then send two.md, or the service would see a second version 2.
  auto pushed = a->engine()->push();
  ASSERT_TRUE(pushed) << pushed.error().message();
  auto pulled = b->engine()->pull();
  ASSERT_TRUE(pulled) << pulled.error().message();
  EXPECT_TRUE(b->dir.exists("general/one.md"));
  EXPECT_TRUE(b->dir.exists("general/two.md"));
  EXPECT_EQ(testing::git_cli(b->root(), "fsck --no-progress").status, 0);
}


// The two wrapped keys point at each other: the file in the vault holds the master key under the
// group key, and the service's restore key holds the group key under the master key. Either key is
// therefore enough to get the other. Opening them with a second AES-GCM implementation pins the
// byte layout.
TEST_F(SyncDevices, RestoreKeysOpenInPythonOnEveryDeviceAndTheService) {
  auto a = device("device-a", true);
  auto b = device("device-b");
  // B did not set the copy up, so its file shows that the wrapped master key travels with the
  // synced files.
  ASSERT_TRUE(b->dir.exists(".sorvel/master-key.wrapped"));
  testing::TempDir scratch;
  const fs::path script = scratch.path() / "open.py";
  // Both blobs have one layout: 20 bytes of tag text, a nonce of 12 bytes (20 to 32), then the
  // ciphertext with its GCM tag. The tag text is also the associated data, so changing it makes
  // decryption fail. A failed assert or decryption ends the script before it prints ok.
  testing::write_file(script, R"(import base64, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
group, master = bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3])
w = open(sys.argv[1], 'rb').read()
assert w[:20] == b'SORVEL-WRAPPED-KEY-1'
assert AESGCM(group).decrypt(w[20:32], w[32:], w[:20]) == master
r = base64.b64decode(sys.argv[4], validate=True)
assert AESGCM(master).decrypt(r[20:32], r[32:], r[:20]) == group
print('ok')
)");
  const json st = service->state();
  ASSERT_TRUE(st["restore_key"].is_string()) << st.dump();
  const std::string master = core::hex_encode(testing::filled_key(100).span());
  // The arguments follow the script's order: the wrapped file, the group key in hex, the master
  // key in hex, the restore key in base64. The Python in use needs the cryptography package.
  const std::string out = testing::stdout_of(
      std::string(testing::kPython) + " " + testing::shell_quote(script.string()) + " " +
      testing::shell_quote((b->root() / ".sorvel/master-key.wrapped").string()) + " " + group_key_hex() + " " +
      master + " " + testing::shell_quote(st["restore_key"].get<std::string>()));
  EXPECT_EQ(out, "ok\n");
  // The state keeps a tag computed from the group key and not just a flag, so it tells for which
  // group key the restore key was published.
  EXPECT_EQ(a->state().restore_key_published, core::recovery_check_tag(testing::filled_key(1).span()));
}


TEST_F(SyncDevices, AutoSyncRunsEveryThirtySecondsGoesOnAfterFailuresAndStopsOnRebuild) {
  auto a = device("device-a", true);  // its engine runs the auto-sync task on A's manual clock
  auto b = device("device-b");
  auto requests = [&] { return service->state()["requests"].size(); };
  // Settles first, so that requests from the engine's start are counted in quiet and not put down
  // to the 29 seconds.
  a->sleeper->settle();
  const std::size_t quiet = requests();
  // 29 seconds pass without a request; the single second added further down completes the 30 and
  // brings B's page in.
  a->sleeper->advance(std::chrono::seconds(29), std::chrono::seconds(29));
  EXPECT_EQ(requests(), quiet);

  b->commit_page("general/b.md", page("pb", "B", "b\n"));
  ASSERT_TRUE(b->engine()->push());
  a->sleeper->advance(std::chrono::seconds(1), std::chrono::seconds(1));
  EXPECT_TRUE(a->dir.exists("general/b.md"));

  // Capturing starts after the first good round, so the messages found below come from the round
  // that fails.
  log::LogCapture logs;
  a->commit_page("general/a.md", page("pa", "A", "a\n"));
  // Pull and push both get an error in the same round. Both messages are expected, so a failed
  // pull must not keep the push from being tried.
  service->fault("status vault_manifest", 500);
  service->fault("status vault_push", 500);
  a->sleeper->advance(std::chrono::seconds(30));
  EXPECT_TRUE(logs.contains("[sync] auto-sync pull failed: manifest fetch failed (500 Internal Server Error)"));
  EXPECT_TRUE(logs.contains("[sync] auto-sync push failed: push failed (500 Internal Server Error)"));
  // The round after the failures has to run at its normal time and send a.md, which B's pull then
  // confirms.
  a->sleeper->advance(std::chrono::seconds(30));
  ASSERT_TRUE(b->engine()->pull());
  EXPECT_TRUE(b->dir.exists("general/a.md"));

  // A rebuild cancels the running task before its engine goes; the new engine runs its own.
  std::shared_ptr<SyncEngine> before = a->engine();
  a->sync->needs_rebuild = true;
  std::shared_ptr<SyncEngine> after = a->engine();
  EXPECT_NE(before, after);
  a->sleeper->settle();
  // One running task and not two: the old engine's task has ended even though the old engine
  // itself is still held here.
  EXPECT_EQ(a->sleeper->running(), 1u);
}


TEST_F(SyncDevices, CommandsVerifyPushPullAndReport) {
  auto a = device("device-a", true);
  commands::CommandTable table;
  ASSERT_TRUE(commands::register_sync_commands(table));
  AsyncRuntime runtime(2);
  // The registry shares the device's own sync and vault objects under the names the commands look
  // up, so a command acts on the same engine and state that the test reads directly.
  auto states_of = [](SyncDevice& d) {
    auto r = std::make_shared<StateRegistry>();
    r->manage(d.sync, "SyncV2Managed");
    r->manage(d.vault, "VaultState");
    return r;
  };
  auto call = [&](SyncDevice& d, const std::string& name, json payload = json::object()) {
    return testing::call_command(table, runtime, name, std::move(payload), states_of(d));
  };

  // A device whose registration waits for the e-mailed code joins through the command.
  service->config({{"require_code", true}});
  SyncDevice c("device-c");
  auto pending = c.client(service->url()).register_device("c", "linux", testing::kTestVaultId, std::nullopt);
  ASSERT_TRUE(pending) << pending.error().message();
  ASSERT_TRUE(std::holds_alternative<RegisterPendingResponse>(*pending));
  const std::string pending_id = std::get<RegisterPendingResponse>(*pending).pending_device_id;
  const json code = service->control("/__test__/code?pending_id=" + pending_id);
  // The wrong code must fail without using up the pending registration, because the right code is
  // sent next with the same id and otherwise equal fields.
  const json verify = {{"pendingDeviceId", pending_id}, {"code", "000000x"}, {"deviceId", "device-c"},
                       {"backend", "hosted"}, {"serverUrl", service->url()}};
  EXPECT_FALSE(call(c, "sync_v2_verify", verify).ok);
  json right = verify;
  right["code"] = code["code"];
  auto verified = call(c, "sync_v2_verify", right);
  ASSERT_TRUE(verified.ok) << verified.json;
  EXPECT_EQ(verified.json, R"({"group_id":"group-1","device_id":"device-c","current_version":1})");
  EXPECT_TRUE(service->state()["devices"]["device-c"]["has_key"]);
  EXPECT_FALSE(call(c, "sync_v2_verify", right).ok);  // an engine is installed already

  auto pulled = call(c, "sync_v2_pull");
  ASSERT_TRUE(pulled.ok) << pulled.json;
  // The first 25 characters reach up to the quote that opens the next key, so exactly version 1
  // was applied; the rest of the answer is left open.
  EXPECT_EQ(pulled.json.substr(0, 25), R"({"versions_applied":[1],")") << pulled.json;
  EXPECT_TRUE(c.dir.exists("general/start.md"));

  a->commit_page("general/a.md", page("pa", "A", "a\n"));
  auto pushed = call(*a, "sync_v2_push");
  ASSERT_TRUE(pushed.ok) << pushed.json;
  // Parsed and not compared as text, because the number of bytes uploaded is not fixed.
  auto pj = core::parse_json(pushed.json);
  ASSERT_TRUE(pj) << pushed.json;
  EXPECT_EQ((*pj)["version"], 2);
  EXPECT_EQ((*pj)["bundle_type"], "incremental");
  EXPECT_GT((*pj)["bytes_uploaded"].get<std::uint64_t>(), 0u);
  // With nothing new the command still succeeds: it stays at version 2, says "none" and uploads no
  // bytes.
  EXPECT_EQ(call(*a, "sync_v2_push").json, R"({"version":2,"bundle_type":"none","bytes_uploaded":0})");

  auto status = call(*a, "sync_v2_status");
  ASSERT_TRUE(status.ok) << status.json;
  EXPECT_EQ(status.json, R"({"configured":true,"engine_active":true,"vault_mismatch":null,"backend":"hosted",)"
                         R"("group_id":"group-1","device_id":"device-a","last_synced_version":2,"server_url":")" +
                             service->url() + R"(","merge_notices_pending":0,"history_rewritten":null})");
  EXPECT_EQ(call(*a, "sync_v2_merge_notices").json, "[]");
  EXPECT_EQ(call(*a, "sync_v2_dismiss_merge_notices").json, "null");
  auto usage = call(*a, "sync_v2_usage");
  ASSERT_TRUE(usage.ok) << usage.json;
  EXPECT_NE(usage.json.find("\"quota_bytes\":"), std::string::npos) << usage.json;

  // A device that never joined still gets an answer to a status call, in a short form, while a
  // push is answered with an error as a JSON string.
  SyncDevice bare("device-bare");
  EXPECT_EQ(call(bare, "sync_v2_status").json, R"({"configured":false,"engine_active":false})");
  EXPECT_EQ(call(bare, "sync_v2_push").json, R"("sync not configured")");
}


TEST_F(SyncDevices, APasswordChangeReplacesTheCopyUnderTheNewKeyAndTellsTheService) {
  auto a = device("device-a", true);
  a->commit_page("general/a.md", page("pa", "A", "a\n"));
  ASSERT_TRUE(a->engine()->push());
  // The new key has to be in the vault before the call, since the snapshot is sealed with the key
  // found there.
  ASSERT_TRUE(a->vault->store_group_key(testing::filled_key(50)));
  auto changed = post_password_changed(*a->sync, *a->vault);
  ASSERT_TRUE(changed) << changed.error().message();
  const json st = service->state();
  EXPECT_EQ(st["password_changes"], 1);
  ASSERT_EQ(st["versions"].size(), 1u);
  EXPECT_EQ(st["versions"][0]["type"], "snapshot");
  // Version 2 was the last under the old key. The snapshot goes on to 3, so devices at 2 see that
  // something newer exists.
  EXPECT_EQ(st["versions"][0]["version"], 3);
  EXPECT_EQ(a->state().last_synced_version, 3u);
  testing::TempDir scratch;
  fs::create_directories(scratch.path() / "b");
  json exported = service->control("/__test__/export", {{"dir", (scratch.path() / "b").string()},
                                                        {"group_key", core::hex_encode(testing::filled_key(50).span())}});
  // A bundle that does not open under the given key comes back without a file, so this shows that
  // nothing under the old key remains.
  ASSERT_EQ(exported["bundles"].size(), 1u);
  EXPECT_TRUE(exported["bundles"][0].contains("file")) << exported.dump();
}


// The interface's password change with hosted sync on: the key file opens with the new password
// only, the service's copy is one snapshot under the new group key, then the notice arrives. A
// notice the service refuses is reported, and the change stands all the same.
TEST_F(SyncDevices, TheMasterPasswordChangeCommandReKeysTheCopyAndAFailedNoticeKeepsTheChange) {
  auto a = device("device-a", true);
  a->commit_page("general/a.md", page("pa", "A", "a\n"));
  ASSERT_TRUE(a->engine()->push());
  const fs::path key_file = a->root() / ".zuzovidodod" / "vault.key";
  // The key file wraps the vault's present master key under the first password, which gives the
  // command an old password to check and a key to carry over.
  ASSERT_TRUE(core::write_key_file("first password 1", a->vault->master_key()->span(), key_file));

  commands::CommandTable table;
  ASSERT_TRUE(commands::register_crypto_commands(table, {.config_dir = std::nullopt, .credentials = a->store}));
  AsyncRuntime runtime(2);
  auto states = std::make_shared<StateRegistry>();
  states->manage(a->sync, "SyncV2Managed");
  states->manage(a->vault, "VaultState");
  auto change = [&](std::string_view from, std::string_view to) {
    return testing::call_command(table, runtime, "change_master_password",
                                 {{"oldPassword", from}, {"newPassword", to}}, states);
  };
  // The service's copy as the stand-in opens it with this group key: its versions' bundles.
  auto copy_under = [&](const core::SecretBytes& group_key) {
    // The folder lives only inside the lambda, so callers look at the JSON answer and not at the
    // files it names.
    testing::TempDir scratch;
    return service->control("/__test__/export", {{"dir", scratch.path().string()},
                                                 {"group_key", core::hex_encode(group_key.span())}});
  };
  // Unlocks in an environment of its own, so the password and the files on disk have to be enough,
  // without help from the vault already open in this test.
  auto reopens_with = [&](std::string_view password) {
    testing::VaultEnv u;
    return unlock_vault(u.v, u.s, testing::pw(password), a->root().string(), std::nullopt)
        .has_value();
  };
  const std::string vault_id = std::string(testing::kTestVaultId);

  auto changed = change("first password 1", "second password 2");
  ASSERT_TRUE(changed.ok) << changed.json;
  EXPECT_EQ(changed.json, "null");
  EXPECT_FALSE(core::read_key_file("first password 1", key_file));
  auto opened = core::read_key_file("second password 2", key_file);
  ASSERT_TRUE(opened);
  // The same master key comes out under the new password: the change wraps it anew and does not
  // replace it.
  EXPECT_EQ(core::hex_encode(opened->span()), core::hex_encode(testing::filled_key(100).span()));
  // The group key follows from password and vault id alone, which is how another device can reach
  // the same key once its user enters the new password.
  const core::SecretBytes second = group_key_for_password("second password 2", vault_id);
  EXPECT_EQ(core::hex_encode(a->vault->group_key()->span()), core::hex_encode(second.span()));
  json st = service->state();
  EXPECT_EQ(st["password_changes"], 1);
  ASSERT_EQ(st["versions"].size(), 1u);
  EXPECT_EQ(st["versions"][0]["type"], "snapshot");
  EXPECT_EQ(a->state().last_synced_version, st["current_version"].get<std::uint64_t>());
  // The notice comes last, after the snapshot that re-keys the copy.
  ASSERT_FALSE(st["requests"].empty());
  EXPECT_EQ(st["requests"].back(), json::array({"POST", "/api/v2/sync/password-changed"}));
  json exported = copy_under(second);
  ASSERT_EQ(exported["bundles"].size(), 1u);
  EXPECT_TRUE(exported["bundles"][0].contains("file")) << exported.dump();
  EXPECT_TRUE(reopens_with("second password 2"));

  // The service refuses the next notice: the command says so, and nothing of the change is lost.
  service->fault("status sync_password_changed", 403);
  changed = change("second password 2", "third password 3");
  EXPECT_FALSE(changed.ok);
  // The error is a JSON string, hence the dump() that adds the quotes. The three escaped bytes are
  // one UTF-8 character, the small arrow between the two menu names.
  EXPECT_EQ(changed.json,
            json("Your password was changed. Sync could not be re-keyed under it (device not registered). "
                 "When the service answers again, open Sync settings \xE2\x80\xBA Advanced recovery and run "
                 "Force Push; your other devices follow once their users enter the new password there.")
                .dump());
  EXPECT_FALSE(core::read_key_file("second password 2", key_file));
  const core::SecretBytes third = group_key_for_password("third password 3", vault_id);
  EXPECT_EQ(core::hex_encode(a->vault->group_key()->span()), core::hex_encode(third.span()));
  st = service->state();
  // The count stays at 1 because the notice was refused, while the request list below shows that
  // it was sent, and sent last.
  EXPECT_EQ(st["password_changes"], 1);
  EXPECT_EQ(st["requests"].back(), json::array({"POST", "/api/v2/sync/password-changed"}));
  ASSERT_EQ(st["versions"].size(), 1u);
  EXPECT_EQ(a->state().last_synced_version, st["current_version"].get<std::uint64_t>());
  exported = copy_under(third);
  ASSERT_EQ(exported["bundles"].size(), 1u);
  EXPECT_TRUE(exported["bundles"][0].contains("file")) << exported.dump();
  EXPECT_TRUE(reopens_with("third password 3"));
  // The engine under the new key goes on syncing.
  a->commit_page("general/after.md", page("pz", "After", "z\n"));
  auto pushed = a->engine()->push();
  ASSERT_TRUE(pushed) << pushed.error().message();
  // The snapshot under the third key and the increment just pushed.
  EXPECT_EQ(service->state()["versions"].size(), 2u);
}

TEST_F(SyncDevices, AnEmptiedCopyIsRefilledAndFollowed) {
  auto a = device("device-a", true);
  auto b = device("device-b");
  // The copy is emptied (a force push whose snapshot never arrived): a device below it follows
  // the service down, and a push on another refills it with a snapshot that the first then takes.
  ASSERT_TRUE(a->engine()->backend().reset());
  auto followed = a->engine()->pull();
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(a->state().last_synced_version, 0u);
  EXPECT_FALSE(a->state().last_synced_commit);

  b->commit_page("general/b.md", page("pb", "B", "b\n"));
  auto refilled = b->engine()->push();
  ASSERT_TRUE(refilled) << refilled.error().message();
  // There is no base left for an increment, so the push has to send everything. The number goes on
  // from B's position at 1 and does not start over.
  EXPECT_EQ(refilled->bundle_type, "snapshot");
  EXPECT_EQ(refilled->version, 2u);
  // A device that follows an empty copy stands where a new one does: it takes the copy before
  // it sends anything.
  a->commit_page("general/a.md", page("pa", "A", "a\n"));
  auto refused = a->engine()->push();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("server already has data (v2)")) << refused.error().message();
  // The order that the refusal asks for: the pull joins A's commit with version 2, and only then
  // does the same push go through.
  ASSERT_TRUE(a->engine()->pull());
  auto pa = a->engine()->push();
  ASSERT_TRUE(pa) << pa.error().message();
  ASSERT_TRUE(b->engine()->pull());
  for (SyncDevice* d : {a.get(), b.get()}) {
    EXPECT_TRUE(d->dir.exists("general/a.md")) << d->device_id;
    EXPECT_TRUE(d->dir.exists("general/b.md")) << d->device_id;
  }
}


TEST_F(SyncDevices, RefusedPushesRecordNothing) {
  auto a = device("device-a", true);
  const core::SyncStateV2 before = a->state();
  a->commit_page("general/big.md", page("big", "Big", std::string(4096, 'x') + "\n"));
  // 10 bytes are less than any bundle with this page needs, so the upload is refused before a
  // version is made.
  service->config({{"quota", 10}});
  auto full = a->engine()->push();
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "storage quota exceeded");
  EXPECT_EQ(a->state(), before);
  // Raised to 1073741824 bytes, so that the next failure can only come from the notification.
  service->config({{"quota", 1 << 30}});
  // A notification naming another version than the one sent fails the push; the next one
  // finds its own version on the service and goes on from there.
  service->fault("notify_version", 99);
  auto named = a->engine()->push();
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().message(), "server confirmed version 99 for a push of version 2");
  EXPECT_EQ(a->state(), before);
  a->commit_page("general/more.md", page("more", "More", "m\n"));
  auto again = a->engine()->push();
  ASSERT_TRUE(again) << again.error().message();
  // The push answered with 99 was stored as version 2 all the same. The device takes that version
  // in first, so more.md goes out as 3.
  EXPECT_EQ(again->version, 3u);
}

TEST_F(SyncDevices, ADeviceWhoseKeyIsGoneRegistersANewOne) {
  auto a = device("device-a", true);
  const json before = service->state()["devices"]["device-a"];
  // The credential store lost the key: the next engine registers this device with a new one.
  a->sync->needs_rebuild = true;
  a->store = std::make_shared<MemoryCredentialStore>();
  a->sync->set_credentials(a->store);
  auto rebuilt = ensure_sync_engine(*a->sync, *a->vault);
  ASSERT_TRUE(rebuilt) << rebuilt.error().message();
  EXPECT_TRUE(service->state()["devices"]["device-a"]["has_key"]);
  a->commit_page("general/a.md", page("pa", "A", "a\n"));
  ASSERT_TRUE((*rebuilt)->push());

  // A service that refuses the new key leaves no key behind.
  service->config({{"reregister", "refuse"}});
  a->sync->needs_rebuild = true;
  a->store = std::make_shared<MemoryCredentialStore>();
  a->sync->set_credentials(a->store);
  auto refused = ensure_sync_engine(*a->sync, *a->vault);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "this device's identity was replaced on the server; link again with your email code");
  auto left = open_keyring_entry(*a->store, device_key_entry("device-a"));
  // Two levels: the outer result says that the store could be read, the inner optional that it has
  // no entry. Checking only the first would miss a key left behind.
  ASSERT_TRUE(left);
  EXPECT_FALSE(left->has_value());
}


TEST_F(SyncDevices, AManifestInTheOlderKeysIsRead) {
  auto a = device("device-a", true);
  auto b = device("device-b");
  service->config({{"alias_keys", true}});  // "blobs", "blob_path", "blob_type"
  a->commit_page("general/a.md", page("pa", "A", "a\n"));
  ASSERT_TRUE(a->engine()->push());
  auto pulled = b->engine()->pull();
  ASSERT_TRUE(pulled) << pulled.error().message();
  // B already holds version 1 from joining, so only 2 is applied, read through the older names.
  EXPECT_EQ(pulled->versions_applied, std::vector<std::uint64_t>{2});
  EXPECT_TRUE(b->dir.exists("general/a.md"));
}


TEST_F(SyncDevices, RacingPushesLoseNothing) {
  auto a = device("device-a", true);
  auto b = device("device-b");
  auto c = device("device-c");
  std::vector<SyncDevice*> all = {a.get(), b.get(), c.get()};
  for (SyncDevice* d : all) d->commit_page("general/" + d->device_id + ".md", page(d->device_id, d->device_id, "x\n"));
  // The engines are fetched before the threads start, in the order of all, so one index names the
  // device, its engine and its result.
  std::vector<std::shared_ptr<SyncEngine>> engines;
  for (SyncDevice* d : all) engines.push_back(d->engine());
  // Sized in advance: each thread writes its own element and the vector does not grow, so no lock
  // is needed.
  std::vector<core::SyncResult<PushResult>> results(all.size(), std::unexpected(core::SyncError::other("not run")));
  {
    // A jthread joins when it is destroyed, so all results are written once this block ends and
    // can be read below.
    std::vector<std::jthread> pushers;
    // i is captured by value, because the loop variable moves on while the threads run.
    for (std::size_t i = 0; i < all.size(); ++i) pushers.emplace_back([&, i] { results[i] = engines[i]->push(); });
  }
  // One pull-and-retry each: a push that lost twice goes out on the next round.
  for (int round = 0; round < 3; ++round)
    for (std::size_t i = 0; i < all.size(); ++i) {
      // The rounds run one device after another, so a push here has no rival. Results that are
      // already good are kept, and only failed pushes are sent again.
      ASSERT_TRUE(engines[i]->pull());
      if (!results[i]) results[i] = engines[i]->push();
    }
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_TRUE(results[i]) << results[i].error().message();
  for (SyncDevice* d : all) {
    // A last pull for each device, since a page may have gone out after that device's turn in the
    // rounds.
    ASSERT_TRUE(d->engine()->pull());
    for (SyncDevice* e : all) EXPECT_TRUE(d->dir.exists("general/" + e->device_id + ".md")) << d->device_id;
  }
}

}  // namespace
}  // namespace sorvel
