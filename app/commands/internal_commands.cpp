#include "app/commands/internal_commands.h"

#include "app/commands/command_util.h"
#include "app/internal/automation_rules.h"
#include "app/internal/device_registry.h"
#include "app/internal/extension_prefs.h"
#include "app/internal/import_history.h"
#include "app/internal/password_health.h"
#include "app/internal/post_unlock.h"
#include "app/internal/record_store.h"
#include "app/internal/secret_templates.h"
#include "app/internal/security_alerts.h"
#include "app/internal/security_scan.h"
#include "app/internal/share_log.h"
#include "app/internal/store_access.h"
#include "app/internal/usage_journal.h"
#include "app/internal/vault_stats.h"
#include "app/search/search_state.h"
#include "app/vault/vault_state.h"

namespace sorvel::commands {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A record argument, read by the record's own reader.
template <class T>
Args::R<T> record_arg(const Args& a, std::string_view key) {
  return a.record<T>(key, &core::read_json_value<T>);
}

CommandResult value_answer(const ordered_json& v) { return raw_json(core::dump_compact(v)); }

// Records as the stores write them, compact.
template <class T>
CommandResult records_answer(const T& records) {
  return value_answer(core::write_json_value(records));
}

template <class E>
CommandResult done(const std::expected<void, E>& r) {
  if (!r) {
    if constexpr (std::is_same_v<E, std::string>)
      return fail_text(r.error());
    else
      return fail_text(r.error().message);
  }
  return json(nullptr);
}

}  // namespace

// The open vault's root ("Vault not open").
#define SORVEL_ROOT(var)                                     \
  SORVEL_TRY_ARG(var##_vault, a.state<VaultState>("state")); \
  auto var = internal_vault_root(**var##_vault);             \
  if (!var) return fail_text(std::move(var.error()))
// The root and a copy of the master key ("Vault not open", "Vault locked"); the copy is zeroed
// when the command ends, whatever its outcome.
#define SORVEL_SEALED(var)                                   \
  SORVEL_TRY_ARG(var##_vault, a.state<VaultState>("state")); \
  auto var = sealed_store_access(**var##_vault);             \
  if (!var) return fail_text(std::move(var.error()))
#define SORVEL_VAULT(var) SORVEL_TRY_ARG(var, a.state<VaultState>("state"))

bool register_internal_commands(CommandTable& t) {
  bool ok = true;

  // Security alerts.
  ok &= t.add_sync("get_security_alerts", [](const Args& a) -> CommandResult {
    SORVEL_SEALED(s);
    auto all = load_security_alerts(s->root, s->key.span());
    std::erase_if(all, [](const SecurityAlert& x) { return x.dismissed || x.resolved; });
    return records_answer(all);
  });
  ok &= t.add_sync("get_all_security_alerts", [](const Args& a) -> CommandResult {
    SORVEL_SEALED(s);
    return records_answer(load_security_alerts(s->root, s->key.span()));
  });
  ok &= t.add_sync("add_security_alert", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(alert, record_arg<SecurityAlert>(a, "alert"));
    SORVEL_SEALED(s);
    return done(append_security_alert(s->root, s->key.span(), *alert));
  });
  ok &= t.add_sync("dismiss_security_alert", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(id, a.text("alertId"));
    SORVEL_SEALED(s);
    return done(mark_alert_dismissed(s->root, s->key.span(), *id));
  });
  ok &= t.add_sync("resolve_security_alert", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(id, a.text("alertId"));
    SORVEL_SEALED(s);
    return done(mark_alert_resolved(s->root, s->key.span(), *id));
  });

  ok &= t.add_sync("run_security_scan", [](const Args& a) -> CommandResult {
    SORVEL_SEALED(s);
    auto raised = run_security_scan(s->root, s->key.span());
    if (!raised) return fail_text(std::move(raised.error()));
    return json(*raised);
  });

  // Password-health history.
  ok &= t.add_sync("save_health_snapshot", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(snapshot, record_arg<PasswordHealthSnapshot>(a, "snapshot"));
    SORVEL_SEALED(s);
    return done(append_health_snapshot(s->root, s->key.span(), *snapshot));
  });
  ok &= t.add_sync("get_health_history", [](const Args& a) -> CommandResult {
    SORVEL_SEALED(s);
    return records_answer(load_health_history(s->root, s->key.span()));
  });
  ok &= t.add_sync("get_latest_health", [](const Args& a) -> CommandResult {
    SORVEL_SEALED(s);
    auto history = load_health_history(s->root, s->key.span());
    if (history.empty()) return json(nullptr);
    return records_answer(history.back());
  });

  // Usage journal.
  ok &= t.add_sync("log_credential_usage", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(entry, record_arg<UsageEntry>(a, "entry"));
    SORVEL_VAULT(v);
    return done(append_usage_entry(**v, *entry));
  });
  ok &= t.add_sync("get_usage_journal", [](const Args& a) -> CommandResult {
    SORVEL_SEALED(s);
    return records_answer(load_usage_journal(s->root, s->key.span()));
  });
  ok &= t.add_sync("get_recently_used", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(limit, a.u64("limit"));
    SORVEL_SEALED(s);
    return records_answer(recently_used(load_usage_journal(s->root, s->key.span()), *limit));
  });
  ok &= t.add_sync("find_stale_credentials", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(days, a.i64("days"));
    SORVEL_VAULT(v);
    auto s = sealed_store_access(**v);
    if (!s) return fail_text(std::move(s.error()));
    ordered_json out = ordered_json::array();
    for (const auto& c :
         stale_credentials(load_usage_journal(s->root, s->key.span()), *days, (*v)->clock().now()))
      out.push_back(ordered_json::array({c.page_path, c.label, c.last_used}));
    return value_answer(out);
  });

  // Device registry: no key needed.
  ok &= t.add_sync("get_devices", [](const Args& a) -> CommandResult {
    SORVEL_ROOT(root);
    return records_answer(load_device_registry(*root));
  });
  ok &= t.add_sync("register_device", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(id, a.text("deviceId"));
    SORVEL_TRY_ARG(name, a.text("deviceName"));
    SORVEL_TRY_ARG(os, a.text("os"));
    SORVEL_TRY_ARG(type, a.text("deviceType"));
    SORVEL_ROOT(root);
    return done(upsert_device(*root, *id, *name, *os, *type, (*root_vault)->clock()));
  });
  ok &= t.add_sync("remove_device", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(id, a.text("deviceId"));
    SORVEL_ROOT(root);
    return done(remove_device(*root, *id));
  });

  ok &= t.add_sync("post_unlock_init", [](const Args& a) -> CommandResult {
    SORVEL_VAULT(v);
    SORVEL_TRY_ARG(search, a.state<SearchState>("searchState"));
    return done(post_unlock_init(**v, **search));
  });

  // Extension preferences.
  ok &= t.add_sync("get_extension_prefs", [](const Args& a) -> CommandResult {
    SORVEL_SEALED(s);
    return records_answer(load_extension_prefs(s->root, s->key.span()));
  });
  ok &= t.add_sync("save_extension_prefs", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(prefs, record_arg<ExtensionPrefs>(a, "prefs"));
    SORVEL_SEALED(s);
    return done(
        save_extension_prefs(s->root, s->key.span(), std::move(*prefs), (*s_vault)->clock()));
  });

  // Secret templates.
  ok &= t.add_sync("get_templates", [](const Args& a) -> CommandResult {
    SORVEL_SEALED(s);
    return records_answer(load_templates(s->root, s->key.span()));
  });
  ok &= t.add_sync("save_template", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(tmpl, record_arg<SecretTemplate>(a, "template"));
    SORVEL_SEALED(s);
    return done(save_template(s->root, s->key.span(), *tmpl));
  });
  ok &= t.add_sync("delete_template", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(id, a.text("templateId"));
    SORVEL_SEALED(s);
    return done(delete_template(s->root, s->key.span(), *id));
  });

  // Import history: no key needed.
  ok &= t.add_sync("get_import_history", [](const Args& a) -> CommandResult {
    SORVEL_ROOT(root);
    return records_answer(load_import_history(*root));
  });
  ok &= t.add_sync("log_import", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(record, record_arg<ImportRecord>(a, "record"));
    SORVEL_VAULT(v);
    return done(append_import_record(**v, *record));
  });

  // Automation rules: no key needed.
  ok &= t.add_sync("get_automation_rules", [](const Args& a) -> CommandResult {
    SORVEL_ROOT(root);
    return records_answer(load_automation_rules(*root));
  });
  ok &= t.add_sync("save_automation_rule", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(rule, record_arg<AutomationRule>(a, "rule"));
    SORVEL_ROOT(root);
    return done(save_automation_rule(*root, *rule));
  });
  ok &= t.add_sync("delete_automation_rule", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(id, a.text("ruleId"));
    SORVEL_ROOT(root);
    return done(delete_automation_rule(*root, *id));
  });
  ok &= t.add_sync("toggle_automation_rule", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(id, a.text("ruleId"));
    SORVEL_ROOT(root);
    auto enabled = toggle_automation_rule(*root, *id);
    if (!enabled) return fail_text(std::move(enabled.error()));
    return json(*enabled);
  });

  // Vault statistics: no key needed.
  ok &= t.add_sync("get_vault_stats", [](const Args& a) -> CommandResult {
    SORVEL_ROOT(root);
    return records_answer(load_vault_stats(*root));
  });
  ok &= t.add_sync("save_vault_stats_snapshot", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(snapshot, record_arg<StatsSnapshot>(a, "snapshot"));
    SORVEL_ROOT(root);
    return done(append_stats_snapshot(*root, *snapshot));
  });

  // Share log.
  ok &= t.add_sync("get_share_log", [](const Args& a) -> CommandResult {
    SORVEL_SEALED(s);
    return records_answer(load_share_log(s->root, s->key.span()));
  });
  ok &= t.add_sync("log_share", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(entry, record_arg<ShareLogEntry>(a, "entry"));
    SORVEL_VAULT(v);
    return done(append_share_log_entry(**v, *entry));
  });
  ok &= t.add_sync("mark_share_accessed", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(id, a.text("shareId"));
    SORVEL_SEALED(s);
    return done(mark_share(s->root, s->key.span(), *id, ShareMark::Accessed));
  });
  ok &= t.add_sync("mark_share_revoked", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(id, a.text("shareId"));
    SORVEL_SEALED(s);
    return done(mark_share(s->root, s->key.span(), *id, ShareMark::Revoked));
  });
  return ok;
}

}  // namespace sorvel::commands
