/*
 * Turns the entries of an export file into vault pages, each with a single secret block as its
 * body. import_entries parses the file, maps the vault's pages by lower-cased title and folder,
 * then creates, overwrites, renames or skips for each entry as the duplicate strategy says.
 * Titles, keys, values and notes are escaped on the way into the block, so their text cannot close
 * it early. Pages already written travel back with an error as well as with a success.
 */
#include "app/import/credential_import.h"

#include <unordered_map>
#include <unordered_set>

#include <fmt/core.h>

#include "app/pages/listing.h"
#include "app/pages/page_name_record.h"
#include "app/pages/page_write.h"
#include "app/pages/secret.h"
#include "core/pages/text.h"
#include "core/util/utf8.h"

namespace sorvel {

std::string ImportCounts::to_json() const {
  return fmt::format(R"({{"imported":{},"skipped":{},"total":{}}})", imported, skipped, total);
}

namespace {

// Control characters as spaces, white space runs as one space, nothing at either end.
std::string block_label(std::string_view title) {
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < title.size();) {
    core::Utf8Char c = core::decode_utf8(title, i);
    std::string_view bytes = title.substr(i, c.size);
    i += c.size;
    bool control = c.valid && (c.code < 0x20 || (c.code >= 0x7F && c.code <= 0x9F));
    if (control || (c.valid && core::is_unicode_space(c.code))) {
      // A gap is only remembered here and written before the next kept character. A leading one is
      // dropped because the output is still empty, and a trailing one is never written: "Bank\tof
      // Foo " becomes "Bank of Foo". Bytes that are not valid UTF-8 are kept as they are.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(bytes);
  }
  return out;
}

struct Existing {
  std::string path;
};

// The standard library has no hash for a pair. The factor keeps a title equal to its folder from
// cancelling to zero under the exclusive or.
struct PairHash {
  std::size_t operator()(const std::pair<std::string, std::string>& p) const {
    return std::hash<std::string>()(p.first) ^ (std::hash<std::string>()(p.second) * 31);
  }
};

}  // namespace

std::string imported_entry_body(const ImportEntry& entry) {
  std::string label = block_label(entry.title);
  std::string out = ":::secret[";
  out += label.empty() ? std::string("Imported Credentials") : escape_secret_label(label);
  out += "]\n";
  for (const ImportField& f : entry.fields) {
    if (f.value.empty()) continue;
    // Key and value are escaped apart, so the separating colon stays bare: key "k:::" gives
    // "k\:\:\:: ".
    out += escape_block_colons(f.key);
    out += ": ";
    out += escape_block_colons(f.value);
    out += '\n';
  }
  if (!core::trim_unicode(entry.notes).empty()) {
    out += '\n';
    // Needs a name of its own, since the lines below are views into it. Each line is ended afresh
    // with "\n", which also puts the closing ":::" on its own line.
    const std::string notes = escape_block_colons(entry.notes);
    for (std::string_view line : core::split_lines(notes)) {
      out.append(line);
      out += '\n';
    }
  }
  out += ":::\n";
  return out;
}

std::expected<ImportOutcome, ImportFailure> import_entries(const ImportJob& job) {
  ImportOutcome outcome;
  // Moves the written pages out of the outcome, so its result has to be returned at once.
  auto fail = [&outcome](ImportError e) {
    return std::unexpected(ImportFailure{std::move(e), std::move(outcome.pages)});
  };
  auto entries = parse_import_file(job.path, job.format, job.mappings);
  if (!entries) return fail(ImportError::import(entries.error()));

  using Key = std::pair<std::string, std::string>;
  // Holds the pages found before the import and is not extended in the loop: two entries of the
  // file with the same title and folder do not count as duplicates of each other.
  std::unordered_map<Key, Existing, PairHash> existing;
  const bool as_new = job.duplicate_strategy == "import_as_new";
  const bool overwrite = job.duplicate_strategy == "overwrite";
  std::unordered_map<std::string, std::unordered_set<std::string>> titles;
  for (const PageSummary& p : walk_vault_pages(job.root)) {
    Key key{unicode_lowercase(p.meta.title), unicode_lowercase(p.meta.folder)};
    if (as_new) titles[key.second].insert(key.first);
    // Where several pages share a title and folder, the last one walked is kept and is the one an
    // overwrite goes to.
    existing[std::move(key)] = Existing{p.path};
  }

  ImportCounts& c = outcome.counts;
  c.total = entries->size();
  const MasterKey key = job.key.span();
  // Entries of one title written in the same second share their first file name.
  PageNameRecord names;
  PageWriteContext ctx;
  ctx.root = job.root;
  ctx.key = key;
  // The whole import is indexed and committed once, by the caller.
  auto write = [&](const PageWriteTarget& target,
                   const ImportEntry& e) -> std::optional<ImportError> {
    auto page = write_page(ctx, target, {}, [&](PageDraft& draft) {
      // A page kept whole-body encrypted stays so: a sealed block under its `encrypted` mark
      // would no longer open.
      draft.set_plain_body(imported_entry_body(e));
      return true;
    });
    // A page is recorded and counted only once its write succeeded; the first failure ends the
    // whole import.
    if (!page) return ImportError::page(page.error().to_page_error());
    outcome.pages.push_back(std::move(page->opened));
    ++c.imported;
    return std::nullopt;
  };
  auto create = [&](const ImportEntry& e, std::string_view title) {
    return write(NewPage{std::string(title), e.folder, &names}, e);
  };

  std::size_t i = 0;
  for (const ImportEntry& e : *entries) {
    ++i;
    Key k{unicode_lowercase(e.title), unicode_lowercase(e.folder)};
    auto found = existing.find(k);
    std::optional<ImportError> failed;
    if (found == existing.end()) {
      failed = create(e, e.title);
      if (!failed && as_new) titles[k.second].insert(k.first);
    } else if (overwrite) {
      failed = write(ExistingPage{found->second.path}, e);
    } else if (as_new) {
      // Numbers start at 2 and skip titles taken in the same folder: with "Forum" and "Forum (2)"
      // present, the entry becomes "Forum (3)". The chosen title is added so a later entry cannot
      // pick it again.
      auto& set = titles[k.second];
      std::string title;
      for (std::uint64_t n = 2;; ++n) {
        title = fmt::format("{} ({})", e.title, n);
        if (!set.contains(unicode_lowercase(title))) break;
      }
      set.insert(unicode_lowercase(title));
      failed = create(e, title);
    } else {
      // Reached by any strategy other than the two words compared above.
      ++c.skipped;
    }
    if (failed) return fail(std::move(*failed));
    // Skipped entries advance the step too: 23 entries report after 10, 20 and 23. An empty file
    // reports nothing.
    if ((i == c.total || i % 10 == 0) && job.progress) job.progress(c);
  }
  return outcome;
}

}  // namespace sorvel
