/*
 * Builds bundles of a repository in memory and answers questions about its HEAD. create_bundle and
 * create_incremental_bundle choose the reference lines and the tips, then hand them to
 * write_bundle, which walks the history, packs what the walk yields and puts the text header in
 * front. Each public function that takes a path opens the repository anew and lets go of it on
 * return, so no repository handle is shared between calls.
 */
#include "core/sync/bundle_writer.h"

#include <algorithm>

#include "core/sync/git_support.h"
#include "core/util/utf8.h"

namespace sorvel::core {

// Call it straight after the failing call: a later libgit2 failure on the same thread replaces the
// message.
BundleError BundleError::last_git(int code) { return git(git::last_failure(code).message); }

namespace {

BundleResult<git::Ptr<git_repository>> open(const std::filesystem::path& root) {
  git::Ptr<git_repository> repo;
  if (int rc = git::open_repository(repo, root); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  return repo;
}

int parse_oid(git_oid* out, const std::string& hex) {
  return git_oid_fromstrn(out, hex.data(), hex.size());
}

// Yields the commits reachable from `tips` but not from `prerequisite`: in a history A-B-C, the
// tip C with the prerequisite A gives C and B. A prerequisite the repository does not hold fails
// here, before anything is packed.
BundleResult<git::Ptr<git_revwalk>> make_walk(git_repository* repo,
                                              const std::vector<std::string>& tips,
                                              const std::optional<std::string>& prerequisite) {
  git_revwalk* raw = nullptr;
  if (int rc = git_revwalk_new(&raw, repo); rc < 0) return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_revwalk> walk(raw);
  if (int rc = git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  for (const std::string& tip : tips) {
    git_oid id;
    int rc = parse_oid(&id, tip);
    if (rc == 0) rc = git_revwalk_push(walk.get(), &id);
    if (rc < 0) return std::unexpected(BundleError::last_git(rc));
  }
  if (prerequisite) {
    git_oid id;
    int rc = parse_oid(&id, *prerequisite);
    if (rc == 0) rc = git_revwalk_hide(walk.get(), &id);
    if (rc < 0) return std::unexpected(BundleError::last_git(rc));
  }
  return walk;
}

}  // namespace

BundleResult<std::string> write_bundle(git_repository* repo, const BundleRefs& refs,
                                       const std::vector<std::string>& tips,
                                       const std::optional<std::string>& prerequisite) {
  auto walk = make_walk(repo, tips, prerequisite);
  if (!walk) return std::unexpected(walk.error());
  {
    // Reading a walk uses it up, so the look for a first commit runs on a second walk and leaves
    // `walk` whole for the packbuilder. No commit at all means nothing to send, which is a success
    // with an empty string.
    auto probe = make_walk(repo, tips, prerequisite);
    if (!probe) return std::unexpected(probe.error());
    git_oid first;
    int rc = git_revwalk_next(&first, probe->get());
    if (rc == GIT_ITEROVER) return std::string();
    if (rc < 0) return std::unexpected(BundleError::last_git(rc));
  }
  git_packbuilder* raw_pb = nullptr;
  if (int rc = git_packbuilder_new(&raw_pb, repo); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_packbuilder> pb(raw_pb);
  if (int rc = git_packbuilder_insert_walk(pb.get(), walk->get()); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  git_buf pack = GIT_BUF_INIT;
  if (int rc = git_packbuilder_write_buf(&pack, pb.get()); rc < 0) {
    git_buf_dispose(&pack);
    return std::unexpected(BundleError::last_git(rc));
  }
  std::string out;
  // Room for the pack and a short header: the signature, one HEAD line and the blank line need 16
  // + 46 + 1 = 63 bytes, a prerequisite 42 more. With many references the string simply grows.
  out.reserve(pack.size + 256);
  out.append(kBundleSignature).push_back('\n');
  if (prerequisite) {
    git_oid id;
    (void)parse_oid(&id, *prerequisite);  // already parsed by make_walk
    out.append("-").append(git::oid_hex(id)).push_back('\n');
  }
  for (const auto& [id, name] : refs) out.append(id).append(" ").append(name).push_back('\n');
  out.push_back('\n');
  // The length is given because a pack is binary and may hold zero bytes.
  out.append(pack.ptr, pack.size);
  git_buf_dispose(&pack);
  return out;
}

BundleResult<std::string> create_bundle(const std::filesystem::path& root) {
  auto repo = open(root);
  if (!repo) return std::unexpected(repo.error());
  BundleRefs refs;
  std::vector<std::string> tips;
  git_reference* raw_head = nullptr;
  // A HEAD that does not resolve is no error here; the references below may still supply tips.
  if (git_repository_head(&raw_head, repo->get()) == 0) {
    git::Ptr<git_reference> head(raw_head);
    if (const git_oid* target = git_reference_target(head.get())) {
      refs.emplace_back(git::oid_hex(*target), "HEAD");
      tips.push_back(git::oid_hex(*target));
    }
  }
  git_reference_iterator* raw_it = nullptr;
  if (int rc = git_reference_iterator_new(&raw_it, repo->get()); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_reference_iterator> it(raw_it);
  for (;;) {
    git_reference* raw_ref = nullptr;
    int rc = git_reference_next(&raw_ref, it.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) continue;
    git::Ptr<git_reference> ref(raw_ref);
    const char* name = git_reference_name(ref.get());
    // parse_bundle_header rejects a header that is not UTF-8, so one such name would make the
    // whole bundle unreadable to it.
    if (name == nullptr || !is_valid_utf8(name)) continue;
    if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) continue;
    const git_oid* target = git_reference_target(ref.get());
    if (target == nullptr) continue;
    std::string hex = git::oid_hex(*target);
    refs.emplace_back(hex, name);
    // Two branches on one commit get two reference lines but one tip.
    if (std::find(tips.begin(), tips.end(), hex) == tips.end()) tips.push_back(hex);
  }
  if (tips.empty())
    return std::unexpected(BundleError::invalid("cannot create bundle: repository has no commits"));
  return write_bundle(repo->get(), refs, tips, std::nullopt);
}

BundleResult<std::string> create_incremental_bundle(const std::filesystem::path& root,
                                                    const std::optional<std::string>& known) {
  auto repo = open(root);
  if (!repo) return std::unexpected(repo.error());
  git_reference* raw_head = nullptr;
  if (int rc = git_repository_head(&raw_head, repo->get()); rc < 0)
    return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_reference> head(raw_head);
  const git_oid* target = git_reference_target(head.get());
  if (target == nullptr) return std::unexpected(BundleError::invalid("HEAD has no target"));
  const std::string tip = git::oid_hex(*target);
  // This spares the walk when nothing is new. A `known` ahead of HEAD passes on and still gives an
  // empty string, since hiding it hides HEAD's commit too.
  if (known && *known == tip) return std::string();
  return write_bundle(repo->get(), {{tip, "HEAD"}}, {tip}, known);
}

BundleResult<std::optional<std::string>> head_commit_id(const std::filesystem::path& root) {
  auto repo = open(root);
  if (!repo) return std::unexpected(repo.error());
  git_reference* raw_head = nullptr;
  int rc = git_repository_head(&raw_head, repo->get());
  // Unlike create_incremental_bundle, which fails on an unborn HEAD, this reports it as a success
  // without a value.
  if (rc == GIT_EUNBORNBRANCH) return std::optional<std::string>{};
  if (rc < 0) return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_reference> head(raw_head);
  const git_oid* target = git_reference_target(head.get());
  if (target == nullptr) return std::optional<std::string>{};
  return std::optional<std::string>(git::oid_hex(*target));
}

BundleResult<bool> in_head_history(const std::filesystem::path& root, std::string_view commit) {
  git_oid id;
  // The length is checked because git_oid_fromstrn also accepts a shorter run of digits. Malformed
  // text gives false before the repository is opened.
  if (commit.size() != GIT_OID_HEXSZ || git_oid_fromstrn(&id, commit.data(), commit.size()) != 0) return false;
  auto repo = open(root);
  if (!repo) return std::unexpected(repo.error());
  git_oid head;
  int rc = git_reference_name_to_id(&head, repo->get(), "HEAD");
  if (rc == GIT_ENOTFOUND || rc == GIT_EUNBORNBRANCH) return false;
  if (rc < 0) return std::unexpected(BundleError::last_git(rc));
  // git_graph_descendant_of does not count a commit as its own descendant, so HEAD itself is
  // answered here.
  if (git_oid_equal(&head, &id)) return true;
  git_odb* raw_odb = nullptr;
  if (rc = git_repository_odb(&raw_odb, repo->get()); rc < 0) return std::unexpected(BundleError::last_git(rc));
  git::Ptr<git_odb> odb(raw_odb);
  if (!git_odb_exists(odb.get(), &id)) return false;
  // An object that is no commit (a damaged record) is as good as a lost one.
  return git_graph_descendant_of(repo->get(), &head, &id) == 1;
}

}  // namespace sorvel::core
