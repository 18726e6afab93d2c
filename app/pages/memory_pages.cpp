/*
 * Lists, writes, extends, trims and expires the agent memory pages kept under ai/memory. Writes
 * and appends first resolve namespace and title to an existing or new page, then change a draft
 * inside the callback given to write_page, where the caller's judge can still stop them. Cutting
 * and splitting a body both follow the secret block walk, so neither divides a block. Expiry is
 * judged twice, the second time under the namespace lock that lock_memory_namespace hands out from
 * a table shared by the whole process.
 */
#include "app/pages/memory_pages.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

#include "app/pages/page_removal.h"
#include "app/pages/page_summary.h"
#include "app/pages/safe_path.h"
#include "core/pages/text.h"
#include "core/util/file.h"
#include "core/util/log.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace fs = std::filesystem;

// A missing tree gives an empty list. The filter must equal the page's whole folder, so
// "ai/memory/a" does not take in pages whose folder is "ai/memory/a/b".
std::vector<PageSummary> list_memory_pages(const fs::path& root,
                                           const std::optional<std::string>& filter,
                                           std::stop_token stop) {
  std::vector<PageSummary> out;
  fs::path tree = root / "ai" / "memory";
  std::error_code ec;
  if (!fs::exists(tree, ec)) return out;
  walk_pages(
      root, tree, PageWalkSkip::MediaOnly,
      [&](std::string path, SplitPage page) {
        if (filter && page.meta.folder != *filter) return;
        out.push_back(summary_of(std::move(path), std::move(page)));
      },
      stop);
  return out;
}

// Surrounding space and ASCII case are ignored, so " Semantic " is accepted; the error quotes the
// trimmed, lowered text.
PageResult<MemoryKind> parse_memory_kind(std::string_view text) {
  std::string t(core::trim_unicode(text));
  for (char& c : t)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (t == "episodic") return MemoryKind::Episodic;
  if (t == "semantic") return MemoryKind::Semantic;
  if (t == "procedural") return MemoryKind::Procedural;
  return std::unexpected(PageError::invalid_frontmatter(
      "memory kind must be episodic, semantic or procedural, got '" + t + "'"));
}

namespace {

// The lifetime in hours (before the cap) of a page whose expiry lies before `now`; none for a
// page that has not expired or never does.
std::optional<std::uint64_t> expired_lifetime(const PageMeta& meta, RetentionDays days_by_kind,
                                              core::UtcTime now) {
  std::uint32_t days = 0;
  // An unknown kind counts as no kind and leaves days at 0. The enumerator's value is the index,
  // so the order of MemoryKind and of the retention table must agree.
  if (meta.memory_kind)
    if (auto k = parse_memory_kind(*meta.memory_kind))
      days = days_by_kind[static_cast<std::size_t>(*k)];
  std::uint64_t hours;
  // The page's own positive ttl wins over its kind's retention; a ttl of 0 counts as unset. With
  // neither, the page never expires. A retention of 30 days gives 720 hours.
  if (meta.ttl_hours && *meta.ttl_hours > 0) {
    hours = *meta.ttl_hours;
  } else if (days == 0) {
    return std::nullopt;
  } else {
    hours = static_cast<std::uint64_t>(days) * 24;
  }
  // The cap is applied while the value is still unsigned, so a huge ttl is cut down before the
  // signed cast and the multiplication by 3600.
  std::int64_t capped = static_cast<std::int64_t>(std::min(hours, kMaxMemoryTtlHours));
  core::UtcTime expiry{meta.updated_at.secs + capped * 3600, meta.updated_at.nanos};
  // A page whose expiry equals now is still kept.
  if (!(expiry < now)) return std::nullopt;
  return hours;
}

// The namespace folder a memory page lies in ("ai/memory/<namespace>/..."); none for a page
// directly in "ai/memory".
std::optional<std::string> namespace_of(std::string_view page_path) {
  constexpr std::string_view kTree = "ai/memory/";
  if (!page_path.starts_with(kTree)) return std::nullopt;
  // "ai/memory/global/x.md" gives "global"; in "ai/memory/x.md" no slash is left, so there is no
  // namespace.
  std::string_view rest = page_path.substr(kTree.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(0, slash));
}

}  // namespace

std::vector<PageSummary> purge_expired_memory_pages(
    const fs::path& root, RetentionDays days_by_kind, const core::Clock& clock,
    std::stop_token stop, const std::function<void(const PageSummary&)>& judged) {
  // Taken once, so both judgements of every page use the same instant however long the run takes.
  core::UtcTime now = clock.now();
  std::vector<PageSummary> removed;
  for (auto& summary : list_memory_pages(root, std::nullopt, stop)) {
    if (stop.stop_requested()) break;
    auto page = read_page_file(root, summary.path);
    if (!page || !expired_lifetime(page->meta, days_by_kind, now)) continue;
    // Called between the two judgements, before the namespace lock is taken, so a page reported
    // here may still be kept.
    if (judged) judged(summary);
    // Judged again where an upsert that renews the page cannot come between: under the
    // namespace's lock, then the page's and the tree's, in the memory writers' order.
    std::unique_lock<std::mutex> serial;
    // The lock lives for one turn of the loop, so other writers wait for one page at most, not for
    // the whole purge. A page directly in ai/memory has no namespace to lock.
    if (auto ns = namespace_of(summary.path)) serial = lock_memory_namespace(root, *ns);
    std::uint64_t hours = 0;
    const bool gone = remove_page_file_if(root, summary.path, [&](const PageFileRead& read) {
      auto lifetime = expired_lifetime(read.page.meta, days_by_kind, now);
      if (!lifetime) return false;
      // Hours and metadata come from the read that decides the removal, so the log and the result
      // describe the page as it was when removed.
      hours = *lifetime;
      summary.meta = read.page.meta;
      return true;
    });
    if (!gone) continue;
    log::info("sorvel_lib::pages::memory", "Cleaned up expired memory: {} (ttl={}h)",
              summary.meta.title, hours);
    removed.push_back(std::move(summary));
  }
  return removed;
}

// Returns whole sections from one end, together with the full size and whether anything was cut.
// With "aaa\nbbb\nccc\n" and 8 bytes, the head is "aaa\nbbb\n" and the tail "bbb\nccc\n", both
// with a total of 12. When the first section at that end is larger than max_bytes, the text is
// empty.
TruncatedBody truncate_memory_body(std::string_view body, std::size_t max_bytes, bool tail) {
  if (body.size() <= max_bytes) return {std::string(body), body.size(), false};
  // Each line is a section, a secret block (an unclosed one to the end) one section whole. The
  // blocks are the one walk's, openers inside fences included: a cut never splits a block.
  std::vector<std::string_view> sections;
  SecretBlockWalk walk;
  walk.fences = SecretFences::Ignore;
  walk.block = [&](const SecretBlockSpan& b) {
    sections.push_back(body.substr(b.begin, b.end - b.begin));
    return true;
  };
  walk.text = [&](const SecretTextLine& l) {
    // The line's terminator is kept, so joining the sections gives back the original bytes.
    sections.push_back(body.substr(l.line.begin, l.line.after() - l.line.begin));
  };
  visit_secret_blocks(body, walk);
  std::size_t used = 0, n = 0;
  if (!tail) {
    while (n < sections.size() && used + sections[n].size() <= max_bytes) used += sections[n++].size();
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += sections[i];
    return {std::move(out), body.size(), true};
  }
  // n counts sections from the end; the copy below still runs forward, so the text keeps its
  // order.
  while (n < sections.size() && used + sections[sections.size() - 1 - n].size() <= max_bytes)
    used += sections[sections.size() - 1 - n++].size();
  std::string out;
  for (std::size_t i = sections.size() - n; i < sections.size(); ++i) out += sections[i];
  return {std::move(out), body.size(), true};
}

// Preamble and sections joined in order give the body back unchanged. "intro\n## A\na\n## B\n" has
// starts 6 and 13, hence the preamble "intro\n" and the sections "## A\na\n" and "## B\n". Without
// a heading the whole body is preamble.
MemorySections split_memory_sections(std::string_view body) {
  // A "## " line starts a section only outside code fences and secret blocks, as the blocks'
  // one walk finds them: a section never splits a block the sealer seals.
  std::vector<std::size_t> starts;
  SecretBlockWalk walk;
  walk.text = [&](const SecretTextLine& l) {
    if (!l.delimiter && !l.fenced && l.line.text.starts_with("## ")) starts.push_back(l.line.begin);
  };
  visit_secret_blocks(body, walk);
  MemorySections out;
  out.preamble = std::string(body.substr(0, starts.empty() ? body.size() : starts.front()));
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : body.size();
    out.sections.emplace_back(body.substr(starts[i], end - starts[i]));
  }
  return out;
}

// Joins without checking; the callers here run validate_agent_namespace first, so that ns cannot
// add path components.
std::string memory_folder(std::string_view ns) { return "ai/memory/" + std::string(ns); }

PageResult<std::vector<std::string>> list_memory_namespaces(const fs::path& root) {
  std::vector<std::string> names;
  const fs::path dir = root / "ai" / "memory";
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::unexpected(PageError::io(std::error_code(errno, std::generic_category())));
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return std::unexpected(PageError::io(std::error_code(err, std::generic_category())));
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems do not fill in d_type. lstat, unlike stat, does not follow links, so a
    // link to a folder is left out here just as it is when d_type is known.
    if (e->d_type == DT_UNKNOWN) {
      struct stat es {};
      if (::lstat((dir / name).c_str(), &es) != 0) continue;
      is_dir = S_ISDIR(es.st_mode);
    }
    if (is_dir && core::is_valid_utf8(name)) names.push_back(std::move(name));
  }
  // readdir gives no fixed order; this one is by byte, so upper case comes before lower.
  std::sort(names.begin(), names.end());
  return names;
}

PageResult<std::vector<PageSummary>> list_namespace_memories(const fs::path& root, std::string_view ns,
                                                             const std::optional<std::string>& tag) {
  if (auto v = validate_agent_namespace(ns); !v) return std::unexpected(v.error());
  const std::string folder = memory_folder(ns);
  struct stat st {};
  if (::stat((root / folder).c_str(), &st) != 0) return std::vector<PageSummary>();
  std::vector<PageSummary> pages = list_memory_pages(root, folder);
  // Tags match exactly, letter case included.
  if (tag)
    std::erase_if(pages, [&](const PageSummary& p) {
      return std::find(p.meta.tags.begin(), p.meta.tags.end(), *tag) == p.meta.tags.end();
    });
  // Newest first; pages with the same time keep the order in which the walk found them.
  std::stable_sort(pages.begin(), pages.end(), [](const PageSummary& a, const PageSummary& b) {
    return b.meta.updated_at < a.meta.updated_at;
  });
  return pages;
}

}  // namespace sorvel

namespace sorvel {

// The names must stay those parse_memory_kind accepts, since they are stored in pages and parsed
// again when expiry is judged.
std::string_view memory_kind_name(MemoryKind kind) {
  switch (kind) {
    case MemoryKind::Episodic: return "episodic";
    case MemoryKind::Semantic: return "semantic";
    case MemoryKind::Procedural: return "procedural";
  }
  return "episodic";
}

// Depends on updated_at alone: a change that leaves that time as it was leaves the tag as it was.
std::string memory_etag(const PageMeta& meta) {
  return core::format_rfc3339(meta.updated_at, core::UtcOffset::Numeric);
}

// Without a writer the earlier attribution and review mark stay; with one, an earlier review no
// longer counts.
void stamp_memory_writer(PageMeta& meta, const std::optional<MemoryWriter>& writer) {
  if (!writer) return;
  meta.written_by_client = writer->client_id;
  meta.written_by_name = writer->client_name;
  meta.reviewed = false;
}

bool in_memory_folder(std::string_view page_path) {
  // Normalising first makes "ai/memory/../x.md" fail, and comparing whole components keeps
  // "ai/memory2/x.md" out. The test is on the text only: links on disk are not resolved.
  fs::path p = fs::path(std::string(page_path)).lexically_normal();
  auto it = p.begin();
  if (it == p.end() || *it != "ai") return false;
  if (++it == p.end() || *it != "memory") return false;
  return ++it != p.end();
}

bool is_memory_folder(std::string_view folder) {
  // in_memory_folder wants something below ai/memory, so a page name is added; that way
  // "ai/memory" itself counts as a memory folder.
  return in_memory_folder(std::string(folder) + "/page.md");
}

// Drops lines that consist only of an opening or closing marker, spaces around it ignored, and
// keeps other lines byte for byte. A marker in the middle of a sentence stays.
std::string strip_unreviewed_wrapper(std::string_view text) {
  constexpr std::string_view kOpen = "<sorvel-unreviewed-memory";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    // The last line may lack a line feed; it then runs to the end of the text.
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view piece = text.substr(pos, end - pos);
    std::string_view t = core::trim_unicode(piece);
    bool tag = t == "</sorvel-unreviewed-memory>" ||
               (t.size() >= 25 && t.starts_with(kOpen) && t.ends_with('>'));
    if (!tag) out += piece;
    pos = end;
  }
  return out;
}

void apply_memory_meta(PageMeta& m, const MemoryMetaContext& ctx) {
  // These fields are replaced on every write, so a write without a ttl clears the earlier one. The
  // conditional ones further down keep the stored value when the write leaves them out.
  m.tags = ctx.tags;
  m.agent_ns = std::string(ctx.ns);
  m.memory_type = "persistent";
  m.ttl_hours = ctx.write.ttl_hours;
  m.custom_meta = ctx.write.custom_meta;
  if (ctx.write.kind) m.memory_kind = std::string(memory_kind_name(*ctx.write.kind));
  if (ctx.write.valid_from) m.valid_from = ctx.write.valid_from;
  if (ctx.write.valid_until) m.valid_until = ctx.write.valid_until;
  if (ctx.write.superseded_by) m.superseded_by = ctx.write.superseded_by;
  if (ctx.write.verified_on) m.verified_on = ctx.write.verified_on;
  stamp_memory_writer(m, ctx.writer);
}

namespace {

PageWriteResult<PageWriteTarget> memory_target(const fs::path& root, std::string_view ns,
                                               std::string_view title) {
  if (auto v = validate_agent_namespace(ns); !v)
    return std::unexpected(PageWriteError::from(v.error()));
  auto found = find_memory_page(root, ns, title);
  if (!found) return std::unexpected(PageWriteError::from(found.error()));
  // An existing page is addressed by the path it was found at; only a new one is placed in the
  // namespace's folder.
  if (*found) return PageWriteTarget{ExistingPage{(*found)->path}};
  return PageWriteTarget{NewPage{std::string(title), memory_folder(ns)}};
}

}  // namespace

PageWriteResult<PageWritten> write_memory_page(const PageWriteContext& ctx, std::string_view ns,
                                               const MemoryWrite& write,
                                               const std::optional<MemoryWriter>& writer,
                                               const PageWritePolicy& policy,
                                               const MemoryJudge& judge) {
  auto target = memory_target(ctx.root, ns, write.title);
  if (!target) return std::unexpected(target.error());
  std::string body = strip_unreviewed_wrapper(write.content);
  MemoryMetaContext meta_ctx{write.tags, ns, write, writer};
  return write_page(ctx, *target, policy, [&](PageDraft& draft) {
    // The judge runs before the draft is touched, so a refusal leaves it unchanged.
    if (judge && !judge(draft.stored())) return false;
    draft.set_plain_body(std::move(body));
    apply_memory_meta(draft.meta, meta_ctx);
    return true;
  });
}

// Text added after an unclosed opener would become part of the secret block, so such a page takes
// no appends.
std::optional<PageError> refuse_unclosed_memory(const Page& page, std::string_view title) {
  if (!unclosed_block_line(page.content)) return std::nullopt;
  return PageError{PageError::Kind::SecretBlockFailure,
                   "Memory '" + std::string(title) +
                       "' ends inside an unclosed :::secret block; repair it before appending"};
}

PageWriteResult<PageWritten> append_memory_text(const PageWriteContext& ctx, std::string_view ns,
                                                std::string_view title, std::string_view text,
                                                const std::optional<MemoryWriter>& writer,
                                                const MemoryJudge& judge) {
  auto target = memory_target(ctx.root, ns, title);
  if (!target) return std::unexpected(target.error());
  std::string added = strip_unreviewed_wrapper(text);
  // No page with this title yet: the append becomes a first write, with no tags, kind or ttl. On
  // an existing page only the body and the writer's marks are set here.
  if (std::holds_alternative<NewPage>(*target)) {
    MemoryWrite w;
    w.title = title;
    w.content = added;
    return write_memory_page(ctx, ns, w, writer, {}, judge);
  }
  // The callback can only answer true or false, so the reason for a refusal travels out through
  // this variable.
  std::optional<PageError> refused;
  auto written = write_page(ctx, *target, {}, [&](PageDraft& draft) {
    if (judge && !judge(draft.stored())) return false;
    if (auto unclosed = refuse_unclosed_memory(*draft.stored(), title)) {
      refused = std::move(*unclosed);
      return false;
    }
    // The text added is sealed with the page (or the whole body encrypted again).
    auto extended = draft.body_to_extend();
    if (!extended) {
      refused = extended.error();
      return false;
    }
    std::string base = std::move(*extended);
    // Keeps the added text on a line of its own: "a" plus "b" gives "a\nb", while an empty body
    // gets no leading line feed.
    if (!base.empty() && base.back() != '\n') base += '\n';
    base += added;
    draft.set_plain_body(std::move(base));
    stamp_memory_writer(draft.meta, writer);
    return true;
  });
  // Looked at before the result of write_page, so the caller gets the specific reason.
  if (refused) return std::unexpected(PageWriteError::from(std::move(*refused)));
  return written;
}

// One mutex for each pair of root and namespace, within this process only. It is not recursive: a
// thread that holds the lock must not ask for the same pair again.
std::unique_lock<std::mutex> lock_memory_namespace(const fs::path& root, std::string_view ns) {
  static std::mutex table_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  // The root is normalised as text, so "/v/./a" and "/v/a" share a mutex. A valid namespace has no
  // line feed, which keeps the two parts distinct.
  std::string key = root.lexically_normal().string() + '\n' + std::string(ns);
  std::mutex* m;
  {
    std::lock_guard lock(table_mutex);
    auto& slot = table[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    m = slot.get();
  }
  // Waits only after table_mutex is released, so a busy namespace does not hold up the others.
  // Entries are never removed, so the pointer stays valid.
  return std::unique_lock<std::mutex>(*m);
}

}  // namespace sorvel
