#include "app/commands/import/import_commands.h"

#include <fmt/core.h>

#include "app/commands/blocking.h"
#include "app/commands/command_util.h"
#include "app/git/git_state.h"
#include "app/import/credential_import.h"
#include "app/search/indexing.h"
#include "app/search/search_state.h"
#include "app/vault/vault_state.h"
#include "core/util/json.h"

namespace sorvel::commands {
namespace {

using nlohmann::json;

CommandResult import_failure(const ImportError& e) {
  return std::unexpected(tagged_error_json(e.variant(), e.message));
}

std::expected<ImportFormat, std::string> format_arg(const Args& a) {
  std::vector<std::string_view> names(kImportFormatNames.begin(), kImportFormatNames.end());
  auto v = a.enumeration("format", names);
  if (!v) return std::unexpected(v.error());
  if (!v->content.is_null()) {
    return std::unexpected(a.wrap("format", invalid_type(v->content, "unit variant")));
  }
  return *import_format_from_name(v->name);
}

std::expected<std::optional<std::vector<CsvColumnMapping>>, std::string> mappings_arg(const Args& a) {
  auto v = a.opt_value("columnMappings");
  if (!v) return std::unexpected(v.error());
  auto m = read_column_mappings(*v ? &**v : nullptr);
  if (!m) return std::unexpected(a.wrap("columnMappings", m.error()));
  return m;
}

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

  if (auto c = check_import_file(*path, *format); !c) co_return import_failure(ImportError::import(c.error()));
  // A poisoned lock gives no copy either: both read as a vault that is not open.
  auto root = (*vault)->vault_path();
  if (!root) co_return import_failure(ImportError::page("Vault not open"));
  auto key = (*vault)->master_key();
  if (!key) co_return import_failure(ImportError::page("Vault not open"));

  auto job = std::make_shared<ImportJob>();
  job->path = std::move(*path);
  job->format = *format;
  job->mappings = std::move(*mappings);
  job->duplicate_strategy = std::move(*strategy);
  job->root = std::move(*root);
  job->key = std::move(*key);
  job->progress = [emit = (*vault)->payload_event_relay()](const ImportCounts& c) {
    if (emit) emit("import-progress", json::parse(c.to_json()));
  };
  auto work = [job] { return import_entries(*job); };  // named: see run_blocking
  auto run = co_await run_blocking(std::move(work));
  job->key.clear();
  if (!run) co_return import_failure(ImportError::page(fmt::format("task join error: {}", run.error())));
  if (!*run) {
    // Nothing else indexes these pages: they reach the index before the failure is answered.
    // The next batched commit stages them.
    if (!run->error().written.empty()) batch_index_pages(run->error().written, **search);
    co_return import_failure(run->error().error);
  }
  ImportOutcome& out = **run;
  if (!out.pages.empty()) {
    batch_index_pages(out.pages, **search);
    (void)commit_after_change(**git, fmt::format("Import {} entries", out.counts.imported));
  }
  co_return raw_json(out.counts.to_json());
}

}  // namespace

bool register_import_commands(CommandTable& t) {
  bool ok = true;
  ok &= t.add_sync("preview_import", preview_import);
  ok &= t.add_sync("detect_csv_columns", detect_columns);
  ok &= t.add_async("execute_import", execute_import);
  return ok;
}

}  // namespace sorvel::commands
