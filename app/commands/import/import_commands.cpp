/*
 * Turns the dispatcher's arguments into calls of the import and export code, and the results into
 * JSON answers. The commands that write pages take the root and a copy of the key from the vault
 * state, write, and then bring the new pages into the search index; the entry and single-page
 * imports also ask for a commit. Two failure shapes exist: the entry and Markdown-page commands
 * answer an object tagged `Import` or `Page`, the folder, zip and export commands a bare text.
 * Only `execute_import` is a coroutine that moves its work to a blocking thread.
 */
#include "app/commands/import/import_commands.h"

#include <ctime>

#include <fmt/core.h>

#include "app/commands/command_util.h"
#include "app/git/git_state.h"
#include "app/import/credential_import.h"
#include "app/import/formats/markdown_import.h"
#include "app/import/secrets_export.h"
#include "app/import/vault_export.h"
#include "app/import/zip_import.h"
#include "app/pages/listing.h"
#include "app/pages/page_write.h"
#include "app/pages/secret.h"
#include "app/search/indexing.h"
#include "app/search/search_state.h"
#include "app/state/blocking.h"
#include "app/utilities/import_folder.h"
#include "app/vault/vault_paths.h"
#include "app/vault/vault_state.h"
#include "core/util/json.h"

namespace sorvel::commands {
namespace {

using nlohmann::json;
using core::PageError;

// The error's variant becomes the key of a one-entry object, as in {"Import":"file not found"}, so
// the caller can tell a bad file from a failed page write.
CommandResult import_failure(const ImportError& e) {
  return std::unexpected(tagged_error_json(e.variant(), e.message));
}

// The untagged form, for the folder, zip and export commands. The others answer the same condition
// through import_failure.
CommandResult not_open() { return fail_text(PageError{PageError::Kind::VaultNotOpen, {}}.message()); }

// Accepts "KeePass" and {"KeePass":null} alike. {"KeePass":1} is refused, since a format carries
// no content.
std::expected<ImportFormat, std::string> format_arg(const Args& a) {
  std::vector<std::string_view> names(kImportFormatNames.begin(), kImportFormatNames.end());
  auto v = a.enumeration("format", names);
  if (!v) return std::unexpected(v.error());
  if (!v->content.is_null()) {
    return std::unexpected(a.wrap("format", invalid_type(v->content, "unit variant")));
  }
  // The dereference relies on import_format_from_name knowing each name in kImportFormatNames; a
  // new format has to be added to both.
  return *import_format_from_name(v->name);
}

// An absent argument reaches read_column_mappings as a null pointer, which is how "no mappings
// given" is told from a list. Errors are wrapped with the argument's name.
std::expected<std::optional<std::vector<CsvColumnMapping>>, std::string> mappings_arg(const Args& a) {
  auto v = a.opt_value("columnMappings");
  if (!v) return std::unexpected(v.error());
  auto m = read_column_mappings(*v ? &**v : nullptr);
  if (!m) return std::unexpected(a.wrap("columnMappings", m.error()));
  return m;
}

// The ordered type keeps the keys as inserted (title, folder, fields, notes); the plain json type
// would sort them and change the text callers receive.
std::string entries_json(const std::vector<ImportEntry>& entries) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const ImportEntry& e : entries) {
    nlohmann::ordered_json o;
    o["title"] = e.title;
    o["folder"] = e.folder;
    o["fields"] = nlohmann::ordered_json::array();
    for (const ImportField& f : e.fields) {
      nlohmann::ordered_json fj;
      fj["key"] = f.key;
      fj["value"] = f.value;
      o["fields"].push_back(std::move(fj));
    }
    o["notes"] = e.notes;
    out.push_back(std::move(o));
  }
  return core::dump_compact(out);
}

// Reads with the same check and parser as the import but asks for no vault state, so it also
// answers while no vault is open. Field values are answered in plain text.
CommandResult preview_import(const Args& a) {
  SORVEL_TRY_ARG(path, a.text("filePath"));
  SORVEL_TRY_ARG(format, format_arg(a));
  SORVEL_TRY_ARG(mappings, mappings_arg(a));
  if (auto c = check_import_file(*path, *format); !c) return import_failure(ImportError::import(c.error()));
  auto entries = parse_import_file(*path, *format, *mappings);
  if (!entries) return import_failure(ImportError::import(entries.error()));
  return raw_json(entries_json(*entries));
}

CommandResult detect_columns(const Args& a) {
  SORVEL_TRY_ARG(path, a.text("filePath"));
  auto r = detect_csv_columns(*path);
  if (!r) return import_failure(ImportError::import(r.error()));
  return raw_json(std::move(*r));
}

// Arguments are tested by hand because a coroutine has to leave through co_return, which
// SORVEL_TRY_ARG does not do. After the co_await only the job and the local state pointers are
// used, not `a`.
boost::asio::awaitable<CommandResult> execute_import(const Args& a) {
  auto path = a.text("filePath");
  if (!path) co_return fail_text(path.error());
  auto format = format_arg(a);
  if (!format) co_return fail_text(format.error());
  auto strategy = a.text("duplicateStrategy");
  if (!strategy) co_return fail_text(strategy.error());
  auto mappings = mappings_arg(a);
  if (!mappings) co_return fail_text(mappings.error());
  auto vault = a.state<VaultState>("state");
  if (!vault) co_return fail_text(vault.error());
  auto search = a.state<SearchState>("searchState");
  if (!search) co_return fail_text(search.error());
  auto git = a.state<GitState>("gitState");
  if (!git) co_return fail_text(git.error());

  // The file is checked before the vault, so a wrong file is reported as an `Import` error even
  // while the vault is locked.
  if (auto c = check_import_file(*path, *format); !c) co_return import_failure(ImportError::import(c.error()));
  // A poisoned lock gives no copy either: both read as a vault that is not open.
  auto root = (*vault)->vault_path();
  if (!root) co_return import_failure(ImportError::page("Vault not open"));
  auto key = (*vault)->master_key();
  if (!key) co_return import_failure(ImportError::page("Vault not open"));

  // The coroutine and the work closure share ownership, so the job outlives whichever of them ends
  // first. The arguments are moved in; `path`, `root` and the other moved locals must not be read
  // below.
  auto job = std::make_shared<ImportJob>();
  job->path = std::move(*path);
  job->format = *format;
  job->mappings = std::move(*mappings);
  job->duplicate_strategy = std::move(*strategy);
  job->root = std::move(*root);
  job->key = std::move(*key);
  // The job calls this with running counts. With no relay set the counts are dropped and the
  // import goes on.
  job->progress = [emit = (*vault)->payload_event_relay()](const ImportCounts& c) {
    if (emit) emit("import-progress", json::parse(c.to_json()));
  };
  auto work = [job] { return import_entries(*job); };  // named: see run_blocking
  auto run = co_await run_blocking(std::move(work));
  // The key is wiped once the work is over and before any branch, so each outcome below passes
  // through it.
  job->key.clear();
  // There are two layers of failure: `run` fails when the work did not finish as a task, `*run`
  // when import_entries itself answered an error.
  if (!run) co_return import_failure(ImportError::page(fmt::format("task join error: {}", run.error())));
  if (!*run) {
    // Nothing else indexes these pages: they reach the index before the failure is answered.
    // The next batched commit stages them.
    if (!run->error().written.empty()) batch_index_pages(run->error().written, **search);
    co_return import_failure(run->error().error);
  }
  ImportOutcome& out = **run;
  // An import that skipped each row, or read none, touches neither index nor history. Otherwise
  // all pages share one change message, for example "Import 25 entries".
  if (!out.pages.empty()) {
    batch_index_pages(out.pages, **search);
    (void)commit_after_change(**git, fmt::format("Import {} entries", out.counts.imported));
  }
  co_return raw_json(out.counts.to_json());
}

// The duplicate flag is advice for the user: import_markdown_page does not look at it, and the
// user may still choose another title or folder there.
CommandResult preview_markdown_import(const Args& a) {
  SORVEL_TRY_ARG(path, a.text("filePath"));
  SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
  if (auto c = check_import_file(*path, ImportFormat::Markdown); !c) {
    return import_failure(ImportError::import(c.error()));
  }
  auto preview = read_markdown_preview(*path);
  if (!preview) return import_failure(ImportError::import(preview.error()));
  auto root = (*vault)->vault_path();
  if (!root) return import_failure(ImportError::page("Vault not open"));
  // Title and folder are both compared without regard to case: "PLAN" in "Work" is a duplicate of
  // "plan" in "work", but the same title in another folder is not.
  const std::string title = unicode_lowercase(preview->title);
  const std::string folder = unicode_lowercase(preview->suggested_folder);
  bool duplicate = false;
  for (const PageSummary& p : walk_vault_pages(*root)) {
    if (unicode_lowercase(p.meta.title) == title && unicode_lowercase(p.meta.folder) == folder) {
      duplicate = true;
      break;
    }
  }
  mark_markdown_duplicate(*preview, duplicate);
  return raw_json(preview->to_json());
}

// Title, folder and tags come from the caller, not from the file. The file's front matter is cut
// off before writing, so an id in it has no effect on the page.
CommandResult import_markdown_page(const Args& a) {
  SORVEL_TRY_ARG(path, a.text("filePath"));
  SORVEL_TRY_ARG(title, a.text("title"));
  SORVEL_TRY_ARG(folder, a.text("folder"));
  SORVEL_TRY_ARG(tags, a.texts("tags"));
  SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
  SORVEL_TRY_ARG(search, a.state<SearchState>("searchState"));
  SORVEL_TRY_ARG(git, a.state<GitState>("gitState"));
  if (auto c = check_import_file(*path, ImportFormat::Markdown); !c) {
    return import_failure(ImportError::import(c.error()));
  }
  auto root = (*vault)->vault_path();
  if (!root) return import_failure(ImportError::page("Vault not open"));
  auto key = (*vault)->master_key();
  if (!key) return import_failure(ImportError::page("Vault not open"));
  auto text = read_import_text(*path);
  if (!text) return import_failure(ImportError::import(text.error()));
  PageChangeSink sink;
  // Both callbacks capture locals by reference, which holds because they are only needed while
  // write_page runs. The record callback ignores its argument and names the title instead.
  sink.index = [&](const Page& page) { index_page_logged(page, **search); };
  sink.record = [&](std::string_view) {
    (void)commit_after_change(**git, fmt::format("Import: {}", *title));
  };
  PageWriteContext ctx;
  ctx.root = *root;
  // A view into `key`, not a copy: the key may be cleared only after write_page has returned.
  ctx.key = key->span();
  ctx.sink = &sink;
  auto written = write_page(ctx, NewPage{*title, *folder}, {}, [&](PageDraft& draft) {
    // The body is handed over as plain text, with its secrets still readable; write_page seals
    // them before they reach the disk.
    draft.set_plain_body(std::string(split_markdown_frontmatter(*text).body));
    draft.meta.tags = *tags;
    return true;
  });
  key->clear();
  if (!written) return import_failure(ImportError::page(written.error().to_page_error()));
  // The opened form goes to the caller, with the secrets readable, while the stored file holds
  // them sealed.
  const Page* page = &written->opened;
  return raw_json(page_json(*page));
}


// Nothing else indexes the pages a folder import writes, also when it failed part-way; the
// next batched commit stages them.
CommandResult folder_import_answer(const std::expected<FolderImportResult, FolderImportFailure>& r, const Args& a) {
  // A success and a partial failure both carry the pages already on disk, so one path indexes
  // either. The reference points into `r` and copies nothing.
  const std::vector<Page>& written = r ? r->pages : r.error().written;
  // A missing search state only leaves out the indexing; the answer still tells how the import
  // itself went.
  if (auto search = a.state<SearchState>("searchState"); search && !written.empty()) {
    batch_index_pages(written, **search);
  }
  if (!r) return fail_text(r.error().error.message());
  return raw_json(r->to_json());
}

CommandResult import_folder(const Args& a) {
  SORVEL_TRY_ARG(source, a.text("folderPath"));
  SORVEL_TRY_ARG(target, a.text("targetFolder"));
  SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
  auto open = open_vault(**vault);
  if (!open) return not_open();
  auto r = import_markdown_folder(open->root, open->key.span(), *source, *target);
  return folder_import_answer(r, a);
}

// Gives a name such as "imported-20240131" in local time. A second archive on the same day gets
// the same folder. The text is 17 characters and its terminator, well inside the buffer.
std::string local_date_folder() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "imported-%Y%m%d", &tm);
  return buf;
}

// Unpacks into a temporary folder inside the vault and then runs the ordinary folder import on it,
// so both commands write and index pages in the same way.
CommandResult import_zip(const Args& a) {
  SORVEL_TRY_ARG(zip, a.text("zipPath"));
  SORVEL_TRY_ARG(password, a.opt_text("password"));
  SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
  auto open = open_vault(**vault);
  if (!open) return not_open();
  // Folders a crash or a kill left behind hold plain text of earlier archives.
  remove_stale_import_temp_dirs(open->root);
  // The object owns the folder and removes it when it goes out of scope, on failure too. It must
  // therefore live until import_markdown_folder has read the files.
  auto temp = ImportTempDir::create(open->root);
  if (!temp) return fail_text(temp.error().message());
  // A view into `password`, which outlives it. No password stays distinct from a given one, unlike
  // in export_vault.
  std::optional<std::string_view> pass;
  if (*password) pass = **password;
  if (auto x = extract_zip_archive(*zip, pass, temp->path()); !x) return fail_text(x.error().message());
  auto r = import_markdown_folder(open->root, open->key.span(), temp->path(), local_date_folder());
  return folder_import_answer(r, a);
}

CommandResult export_vault(const Args& a) {
  SORVEL_TRY_ARG(path, a.text("filePath"));
  SORVEL_TRY_ARG(password, a.opt_text("password"));
  SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
  auto open = open_vault(**vault);
  if (!open) return not_open();
  auto r = export_vault_archive(open->root, open->key.span(), *path, password->value_or(""));
  if (!r) return fail_text(r.error().message());
  return raw_json(r->to_json());
}

CommandResult export_secrets(const Args& a) {
  SORVEL_TRY_ARG(path, a.text("filePath"));
  SORVEL_TRY_ARG(format, a.text("format"));
  SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
  // Root and key are fetched separately instead of through open_vault, which would already fail
  // for want of a key before the target could be checked.
  auto root = (*vault)->vault_path();
  if (!root) return not_open();
  // Before the key: a locked vault with a target inside it reports the refusal.
  if (auto inside = ensure_export_outside_vault(*root, *path); !inside) return fail_text(inside.error().message());
  auto key = (*vault)->master_key();
  if (!key) return not_open();
  auto r = export_secrets_file(*root, key->span(), *path, *format);
  // Cleared before the result is looked at, so a failed export wipes the key too.
  key->clear();
  if (!r) return fail_text(r.error().message());
  return raw_json(r->to_json());
}

}  // namespace

// `&=` does not short-circuit: after a name is refused the remaining ones are still registered,
// and the result is false. The strings are what callers use, and some differ from the function's
// name, such as "import_from_zip".
bool register_import_commands(CommandTable& t) {
  bool ok = true;
  ok &= t.add_sync("preview_import", preview_import);
  ok &= t.add_sync("detect_csv_columns", detect_columns);
  ok &= t.add_async("execute_import", execute_import);
  ok &= t.add_sync("preview_markdown_import", preview_markdown_import);
  ok &= t.add_sync("import_markdown_page", import_markdown_page);
  ok &= t.add_sync("utility_import_folder", import_folder);
  ok &= t.add_sync("import_from_zip", import_zip);
  ok &= t.add_sync("export_vault_complete", export_vault);
  ok &= t.add_sync("export_secrets_only", export_secrets);
  return ok;
}

}  // namespace sorvel::commands
