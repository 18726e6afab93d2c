/*
 * Serves the vault utilities: each handler reads its arguments, takes the managed vault state, and
 * stops with the same "not open" error when the vault cannot give what it needs. Work on page
 * metadata asks only for the vault path, while scans of secrets go through `open_vault` for the
 * root and key together. The two commands that rewrite pages, bulk tags and consolidation, also
 * pass their changes to the search index if there is one. Consolidation is the only coroutine and
 * hands its work to `run_blocking`.
 */
#include <fmt/core.h>

#include "app/state/blocking.h"
#include "app/commands/command_util.h"
#include "app/commands/utilities/utilities.h"
#include "app/pages/listing.h"
#include "app/pages/secret_ages.h"
#include "app/search/indexing.h"
#include "app/search/search_state.h"
#include "app/utilities/consolidate_run.h"
#include "app/utilities/duplicates.h"
#include "app/utilities/health.h"
#include "app/utilities/tags.h"
#include "app/vault/help_pages.h"
#include "app/vault/vault_state.h"
#include "core/util/json.h"
#include "core/util/time.h"
#include "core/vault/settings_file.h"

namespace sorvel::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using core::PageError;

CommandResult not_open() { return fail_text(PageError{PageError::Kind::VaultNotOpen, {}}.message()); }

template <class T>
CommandResult raw_or_page_error(const core::PageResult<T>& r, std::string (*write)(const T&)) {
  // `write` is called only on success, so the JSON writers never have to deal with a failed
  // result.
  if (!r) return fail_text(r.error().message());
  return raw_json(write(*r));
}

// The search state when it is managed; written pages then reach the index, deleted ones leave it.
std::shared_ptr<SearchState> search_of(const Args& a) {
  // A missing search state is not an error: callers get null and do their work without touching
  // the index.
  auto s = a.state<SearchState>("searchState");
  return s ? *s : nullptr;
}

CommandResult tags_usage(const Args& a) {
  SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
  auto root = (*vault)->vault_path();
  if (!root) return not_open();
  return raw_json(tag_usage_json(tag_usage(load_all_pages(*root))));
}

CommandResult bulk_tags(const Args& a) {
  SORVEL_TRY_ARG(raw, a.value("op"));
  auto op = read_tag_operation(*raw);
  if (!op) return fail_text(a.wrap("op", op.error()));
  SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
  auto search = search_of(a);
  auto root = (*vault)->vault_path();
  if (!root) return not_open();
  auto key = (*vault)->master_key();
  PageWriteContext ctx;
  ctx.root = *root;
  // A missing key does not stop the command; `ctx.key` just stays unset. The span borrows from
  // `key`, which must therefore outlive `ctx`.
  if (key) ctx.key = key->span();
  ctx.clock = &(*vault)->clock();
  TagRewrite r = rewrite_tags(ctx, load_all_pages(*root), *op);
  // Indexed before the error is looked at: a run that fails midway may already have rewritten
  // pages, and the index must learn of those as well.
  if (search) batch_index_pages(r.rewritten, *search);
  if (r.error) return fail_text(r.error->message());
  nlohmann::ordered_json out;
  out["affected_pages"] = r.rewritten.size();
  return raw_json(core::dump_compact(out));
}

CommandResult password_health(const Args& a) {
  SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
  // The result owns the key whose span the scan borrows, so `open` has to stay alive until the
  // scan returns.
  auto open = open_vault(**vault);
  if (!open) return not_open();
  return raw_or_page_error(scan_password_health(open->root, open->key.span()), health_report_json);
}

CommandResult vault_stats_command(const Args& a) {
  SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
  auto root = (*vault)->vault_path();
  if (!root) return not_open();
  return raw_json(vault_stats_json(vault_stats(*root)));
}

CommandResult rotation_due(const Args& a) {
  SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
  auto open = open_vault(**vault);
  if (!open) return not_open();
  // The same limit goes to the scan and into the report, so the answer states the threshold its
  // entries were measured against. The present time comes from the vault's clock.
  const std::uint32_t limit = core::read_config(open->root).rotation_reminder_days;
  auto due = scan_secret_ages(open->root, open->key.span(), limit,
                              (*vault)->clock().now());
  if (!due) return fail_text(due.error().message());
  return raw_json(secret_ages_report_json(limit, *due));
}

CommandResult find_duplicates(const Args& a) {
  SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
  auto open = open_vault(**vault);
  if (!open) return not_open();
  auto entries = collect_duplicate_candidates(load_all_pages(open->root), open->key.span());
  return raw_json(duplicate_report_json(group_duplicates(std::move(entries))));
}

CommandResult consolidate_preview(const Args& a) {
  SORVEL_TRY_ARG(folders, a.texts("sourceFolders"));
  SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
  auto open = open_vault(**vault);
  if (!open) return not_open();
  // The plan is only returned, not kept here. `consolidate_execute` works from the groups in the
  // plan it is sent and does not compute them again.
  return raw_json(consolidate_plan_json(plan_consolidation(load_all_pages(open->root), open->key.span(), *folders)));
}

// A coroutine can leave only through `co_return`, so each argument is checked by hand instead of
// with the macro of the other handlers. All of them are read before the vault is opened.
boost::asio::awaitable<CommandResult> consolidate_execute(const Args& a) {
  auto plan_value = a.value("plan");
  if (!plan_value) co_return fail_text(plan_value.error());
  auto plan = read_consolidate_plan(*plan_value);
  if (!plan) co_return fail_text(a.wrap("plan", plan.error()));
  auto target = a.text("targetFolder");
  if (!target) co_return fail_text(target.error());
  auto sources = a.texts("sourceFolders");
  if (!sources) co_return fail_text(sources.error());
  auto test_mode = a.opt_boolean("testMode");
  if (!test_mode) co_return fail_text(test_mode.error());
  auto test_limit = a.opt_u64("testLimit");
  if (!test_limit) co_return fail_text(test_limit.error());
  auto vault = a.state<VaultState>("state");
  if (!vault) co_return fail_text(vault.error());
  auto search = search_of(a);
  auto open = open_vault(**vault);
  if (!open) co_return not_open();

  // An absent `testMode` counts as false and an absent `testLimit` as 0; a value of the wrong type
  // has already ended the call above.
  ConsolidateRequest request{std::move(*target), std::move(*sources), test_mode->value_or(false),
                             test_limit->value_or(0)};
  ConsolidateHooks hooks;
  // The relay is captured by value and may be empty, in which case progress is dropped and the run
  // goes on. It takes a JSON value, hence the parsing of the written text.
  hooks.progress = [emit = (*vault)->payload_event_relay()](const ConsolidateProgress& p) {
    if (emit) emit("consolidate-progress", json::parse(consolidate_progress_json(p)));
  };
  // Without a search state both hooks stay unset. Otherwise each holds its own share of the state,
  // keeping it alive while the hooks exist.
  if (search) {
    hooks.index_pages = [search](const std::vector<Page>& pages) { batch_index_pages(pages, *search); };
    hooks.unindex_page = [search](std::string_view id) { unindex_page_logged(*search, id); };
  }
  // Capturing by reference works because these locals live in the coroutine frame, which stays in
  // place while the coroutine is suspended here.
  auto run = co_await run_blocking([&open, &plan, &request, &hooks] {
    return run_consolidation(open->root, open->key.span(), plan->groups, request, hooks);
  });
  // Must wait until the run is over, since the run reads the key through a span. Coming before
  // both checks, it happens whether the run succeeded or failed.
  open->key.clear();
  // There are two layers of failure: the outer one means the job itself did not complete, the
  // inner one is an error reported by the consolidation.
  if (!run) co_return fail_text(PageError::crypto(fmt::format("task join error: {}", run.error())).message());
  if (!*run) co_return fail_text(run->error().message());
  co_return raw_json(consolidate_result_json(**run));
}

CommandResult reset_help_pages(const Args& a) {
  SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
  auto root = (*vault)->vault_path();
  if (!root) return not_open();
  core::VaultConfig config = core::read_config(*root);
  // `install_help_pages` receives only the root, so the lowered version has to be on disk before
  // it runs. The config is read first so that the other settings are written back as they were.
  config.help_pages_version = "0.0.0";
  // Nothing would be reset if the mark cannot be stored: say so instead of claiming it was.
  if (auto w = core::write_config(*root, config); !w) return fail_text(w.error().message());
  install_help_pages(*root);
  return json(fmt::format("Reset {} help pages to version {}", builtin_help_pages().size(), kHelpPagesVersion));
}

}  // namespace

bool register_vault_utility_commands(CommandTable& t, UtilityCommandEnv env) {
  bool ok = true;
  ok &= t.add_sync("utility_list_tags_usage", tags_usage);
  ok &= t.add_sync("utility_bulk_tag_operation", bulk_tags);
  // A lambda rather than a plain function, because it has to carry the endpoint, which then lives
  // as long as the registered command.
  ok &= t.add_sync("utility_breach_check", [endpoint = std::move(env.breach)](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    auto open = open_vault(**vault);
    if (!open) return not_open();
    return raw_or_page_error(run_breach_check(open->root, open->key.span(), endpoint), breach_report_json);
  });
  ok &= t.add_sync("utility_password_health", password_health);
  ok &= t.add_sync("utility_vault_stats", vault_stats_command);
  ok &= t.add_sync("utility_rotation_due", rotation_due);
  ok &= t.add_sync("utility_find_duplicates", find_duplicates);
  ok &= t.add_sync("utility_consolidate_preview", consolidate_preview);
  ok &= t.add_async("utility_consolidate_execute", consolidate_execute);
  ok &= t.add_sync("utility_reset_help_pages", reset_help_pages);
  return ok;
}

}  // namespace sorvel::commands
