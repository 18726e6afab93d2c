/*
 * Turns one inbox file into a page. import_inbox_file guards import_one, which reads the source,
 * checks its digest against the record of earlier imports, parses front matter and title, writes
 * the page and only then removes the source. A source that cannot be removed is remembered by
 * digest, so that the next call deletes it instead of making a second page. On errors the file
 * stays where it is, except that a failed encryption moves it to the "failed" folder.
 */
#include "app/inbox/inbox_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>

#include "app/git/git_state.h"
#include "app/inbox/imported_sources.h"
#include "app/pages/page_files.h"
#include "app/pages/page_write.h"
#include "core/pages/text.h"
#include "core/util/file.h"
#include "core/util/log.h"
#include "core/util/time.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kInboxImportLog = "sorvel_lib::inbox";

// Takes off the whole run of `c` at each end, not just one, and gives an empty view if there is
// nothing else.
std::string_view trim_all(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// Trimmed, then stripped of double quotes and then of single quotes at both ends.
std::string unquote(std::string_view s) {
  // The order shows in nested quotes: "'x'" becomes x, but '"x"' keeps its double quotes. Spaces
  // inside the quotes stay.
  return std::string(trim_all(trim_all(core::trim_unicode(s), '"'), '\''));
}

// Reads just three keys, each on one line, and ignores all others. If title or tags comes twice,
// the last one counts.
void read_front_matter(std::string_view fm, InboxDraft& d) {
  for (std::string_view raw : core::split_lines(fm)) {
    std::string_view line = core::trim_unicode(raw);
    if (line.starts_with("title:")) {
      d.title = unquote(line.substr(6));
    } else if (line.starts_with("folder:")) {
      std::string v = unquote(line.substr(7));
      // Only a single folder name is taken: "Work" passes, while "a/b", ".." and ".git" are
      // ignored and leave the folder as it was. The test for empty comes first because front()
      // needs a character.
      if (!v.empty() && v.find_first_of("/\\") == std::string::npos && v.front() != '.')
        d.folder = std::move(v);
    } else if (line.starts_with("tags:")) {
      std::string_view v = trim_all(trim_all(core::trim_unicode(line.substr(5)), '['), ']');
      d.tags.clear();
      while (true) {
        std::size_t comma = v.find(',');
        // After the last comma `comma` is npos and substr takes the whole rest. [a, "b", , c]
        // gives a, b and c, as empty items are dropped.
        std::string tag = unquote(v.substr(0, comma));
        if (!tag.empty()) d.tags.push_back(std::move(tag));
        if (comma == std::string_view::npos) break;
        v.remove_prefix(comma + 1);
      }
    }
  }
}

// The error is already logged.
std::optional<std::string> read_source(const fs::path& source) {
  auto text = read_inbox_source(source);
  if (text) return std::move(*text);
  // ELOOP is what open reports for a link under O_NOFOLLOW; EMLINK is set by read_inbox_source
  // itself.
  if (text.error().code == ELOOP)
    log::warn(kInboxImportLog, "[inbox] Ignoring symlink: {}", source.string());
  else if (text.error().code == EMLINK)
    log::warn(kInboxImportLog, "[inbox] Ignoring hard link: {}", source.string());
  else
    log::warn(kInboxImportLog, "[inbox] Failed to read {}: {}", source.string(),
              text.error().message);
  return std::nullopt;
}

// Moves the source into "failed" beside it. Each failure on the way is logged and leaves the
// source untouched.
void quarantine(const fs::path& source) {
  const fs::path failed = source.parent_path() / "failed";
  std::error_code ec;
  fs::create_directories(failed, ec);
  // Also applied to a folder that exists already: what lands here is unencrypted text, so others
  // must not read it.
  if (!ec) fs::permissions(failed, fs::perms::owner_all, ec);
  if (ec) {
    log::error(kInboxImportLog, "[inbox] Could not create {}: {}; leaving {} in place",
               failed.string(), ec.message(), source.string());
    return;
  }
  const fs::path name = source.filename();
  if (name.empty()) return;
  fs::path target = failed / name;
  struct stat st {};
  // lstat also sees a dangling link as a taken name. A clash puts a UTC time stamp and a dash
  // before the file name.
  if (::lstat(target.c_str(), &st) == 0)
    target = failed / (core::format_utc(core::utc_now(), "%Y%m%d-%H%M%S") + "-" + name.string());
  // Never over a file already kept there: two clashes within a second leave the source in place.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    log::error(kInboxImportLog, "[inbox] Could not quarantine {}: {}; leaving it in place",
               source.string(), core::IoError::from_errno(errno).message);
    return;
  }
  log::warn(kInboxImportLog, "[inbox] Quarantined {} -> {}", source.string(), target.string());
}

bool remove_source(const fs::path& source) {
  if (::unlink(source.c_str()) == 0) return true;
  log::warn(kInboxImportLog, "[inbox] Failed to delete {}: {}", source.string(),
            core::IoError::from_errno(errno).message);
  return false;
}

}  // namespace

core::IoResult<std::string> read_inbox_source(const fs::path& source) {
  // O_NOFOLLOW refuses a link as the last path component, and O_NONBLOCK keeps a FIFO without a
  // writer from blocking the open. The checks after it use the descriptor, so they concern the
  // very file that is read, even if the name is replaced meanwhile.
  core::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return std::unexpected(core::IoError::from_errno(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(core::IoError::from_errno(errno));
  // A second name of the file may lie anywhere, outside the vault included: like a link.
  if (S_ISREG(st.st_mode) && st.st_nlink != 1)
    return std::unexpected(core::IoError{EMLINK, "the file has more than one name (a hard link)"});
  auto text = core::read_open_file(fd.get(), kMaxInboxFileBytes);
  if (text && !core::is_valid_utf8(*text)) return std::unexpected(core::IoError{EILSEQ, core::kNotUtf8});
  if (text && text->find('\0') != std::string::npos)
    return std::unexpected(core::IoError{EILSEQ, "stream contained a NUL byte"});
  return text;
}

InboxDraft parse_inbox_text(std::string_view text) {
  InboxDraft d;
  // The closing marker carries the line feed before it, so it is looked for after the opener.
  if (text.starts_with("---\n")) {
    std::size_t end = text.find("\n---\n", 4);
    if (end != std::string_view::npos) {
      // In "---\ntitle: A\n---\nHi" the marker is found at 12, so the front matter is the 8 bytes
      // from 4 and the body starts at 17.
      read_front_matter(text.substr(4, end - 4), d);
      d.body = std::string(text.substr(end + 5));
      return d;
    }
  }
  // Without an opener on the first line or a closing marker, the whole text is the body.
  d.body = std::string(text);
  return d;
}

// Falls back step by step: the front matter title, even an empty one, then the first "# " heading,
// the file name without extension, and "Untitled". The heading also stays in the body.
std::string inbox_title(const InboxDraft& d, const fs::path& source) {
  if (d.title) return *d.title;
  for (std::string_view line : core::split_lines(d.body)) {
    // Only level one matches, since "## x" has a second # where the space should be.
    if (line.starts_with("# ")) {
      while (!line.empty() && line.front() == '#') line.remove_prefix(1);
      return std::string(core::trim_unicode(line));
    }
  }
  // File names are plain bytes on Linux and need not be UTF-8.
  std::string stem = core::utf8_lossy(source.stem().native());
  return stem.empty() ? "Untitled" : stem;
}

namespace {

void import_one(const fs::path& source, const InboxImportEnv& env) {
  auto text = read_source(source);
  if (!text) return;
  // Made from the raw text, front matter included, before anything is parsed, so the same file
  // gives the same digest on the next try.
  const std::string digest =
      imported_source_digest(source.filename().native(), *text, env.key);
  if (was_imported(env.root, digest)) {
    // It is a page already; only its removal failed last time.
    if (::unlink(source.c_str()) == 0) {
      // Once the file is gone, the same file dropped in again has to count as new.
      forget_imported(env.root, digest);
      log::info(kInboxImportLog, "[inbox] Removed {}, imported before", source.string());
    } else {
      log::warn(kInboxImportLog, "[inbox] Already imported {}; it cannot be removed: {}",
                source.string(), core::IoError::from_errno(errno).message);
    }
    return;
  }

  InboxDraft draft = parse_inbox_text(*text);
  const std::string title = inbox_title(draft, source);
  PageChangeSink sink;
  sink.index = [&](const Page& plain) {
    if (!env.index) return;
    try {
      env.index(plain);
    } catch (const std::exception&) {
      // The page is saved; the next rebuild indexes it.
    }
  };
  sink.record = [&](std::string_view message) {
    // The commit's result is dropped on purpose: the page is saved whether or not the commit
    // succeeds.
    if (env.git) (void)commit_after_change(*env.git, message);
  };
  PageWriteContext ctx;
  ctx.root = env.root;
  ctx.key = env.key;
  // The context only points to `sink`, whose lambdas refer to `env`; both live until write_page
  // returns.
  ctx.sink = &sink;
  PageWritePolicy policy;
  policy.plaintext = PlaintextSecrets::EncryptWholeBody;
  // One write, tags included: a page never shows an empty body first and a failure leaves
  // nothing behind.
  auto created = write_page(ctx, NewPage{title, draft.folder}, policy, [&](PageDraft& page) {
    page.set_plain_body(draft.body);
    page.meta.tags = draft.tags;
    return true;
  });
  // Only a crypto error leads to quarantine. Other errors, handled next, leave the source in place
  // and unrecorded, so a later call can try again.
  if (!created && created.error().kind == PageWriteError::Kind::Page &&
      created.error().page.kind == PageError::Kind::Crypto) {
    log::error(kInboxImportLog, "[inbox] Refusing to ingest {}: secret encryption failed: {}",
               source.string(), created.error().message());
    quarantine(source);
    return;
  }
  if (!created) {
    log::warn(kInboxImportLog, "[inbox] Failed to create page from {}: {}", source.string(),
              created.error().message());
    return;
  }
  const Page& page = created->stored;
  log::info(kInboxImportLog, "[inbox] Ingested: {} -> {}", source.string(), page.path);
  // A throwing listener must not skip the removal below, or the source would be imported a second
  // time.
  if (env.emit) {
    try {
      env.emit("pages-changed");
    } catch (const std::exception&) {
    }
  }
  // Removal comes after the page is stored, so a failure before this point never loses the text.
  if (!remove_source(source)) remember_imported(env.root, digest);
}

}  // namespace

void import_inbox_file(const fs::path& source, const InboxImportEnv& env) noexcept {
  // An exception here would end the unlock or the watcher thread, and with it the program.
  try {
    // The outer try is for the handlers below: logging can throw too, for instance when memory
    // runs out, and an exception leaving a noexcept function ends the program.
    try {
      import_one(source, env);
    } catch (const std::exception& e) {
      log::error(kInboxImportLog, "[inbox] Failed to import {}: {}", source.string(), e.what());
    } catch (...) {
      log::error(kInboxImportLog, "[inbox] Failed to import {}", source.string());
    }
  } catch (...) {
  }
}

}  // namespace sorvel
