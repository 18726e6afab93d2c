/*
 * Answers the generator commands with JSON, reading the arguments before any value is made. For
 * the commands that take an `options` record, the `generator` template joins a reader and a
 * builder into one handler, and `generated` turns the outcome into an answer. The remaining
 * handlers read their own arguments or none. Failures leave as message texts, and the vault state
 * is asked for only by the export.
 */
#include <functional>

#include "app/commands/command_util.h"
#include "app/commands/utilities/utilities.h"
#include "app/generator/bulk.h"
#include "app/generator/passphrase.h"
#include "app/generator/password.h"
#include "app/vault/vault_state.h"
#include "core/util/json.h"

namespace sorvel::commands {
namespace {

using nlohmann::json;

CommandResult generated(const GenResult<GeneratedValue>& v) {
  if (!v) return fail_text(v.error());
  // Passed on as finished text, because a plain nlohmann object would sort its members by name and
  // put `entropy_bits` before `value`.
  return raw_json(core::dump_compact(generated_value_json(*v)));
}

// A generator command: its `options` read with the record's reader, then one value.
template <class Options>
SyncCommand generator(OptionsResult<Options> (*read)(const json&),
                      std::function<GenResult<GeneratedValue>(const Options&)> build) {
  // Only reader errors are wrapped with the argument and command name. An empty `options` object
  // for `generate_pin` gives "invalid args `options` for command `generate_pin`: missing field
  // `length`", while a builder's error reaches the caller unchanged.
  return [read, build = std::move(build)](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(raw, a.value("options"));
    auto options = read(*raw);
    if (!options) return fail_text(a.wrap("options", options.error()));
    return generated(build(*options));
  };
}

}  // namespace

bool register_generator_commands(CommandTable& t) {
  bool ok = true;
  ok &= t.add_sync("generate_password", generator<PasswordOptions>(
                                            read_password_options,
                                            [](const PasswordOptions& o) { return build_password(o); }));
  ok &= t.add_sync("generate_passphrase",
                   generator<PassphraseOptions>(read_passphrase_options, [](const PassphraseOptions& o) {
                     return build_passphrase(o);
                   }));
  ok &= t.add_sync("generate_memorable",
                   generator<MemorableOptions>(read_memorable_options, [](const MemorableOptions& o) {
                     return build_memorable(o);
                   }));
  ok &= t.add_sync("generate_pin", generator<PinOptions>(read_pin_options, [](const PinOptions& o) {
                     return build_pin(o.length);
                   }));
  // Takes no arguments and answers a bare JSON string, without the entropy and strength that the
  // other generators add.
  ok &= t.add_sync("generate_uuid", [](const Args&) -> CommandResult {
    auto id = build_uuid();
    if (!id) return fail_text(id.error());
    return json(std::move(*id));
  });
  ok &= t.add_sync("check_password_strength", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(password, a.text("password"));
    core::SecretString held = core::SecretString::take(*password);
    return raw_json(core::dump_compact(strength_json(password_strength_report(held.view()))));
  });
  ok &= t.add_sync("generate_bulk", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(type, a.text("genType"));
    // The options come as text and are handed on unread, so their errors come from
    // `generate_bulk_values` and carry no argument prefix from here.
    SORVEL_TRY_ARG(options, a.text("optionsJson"));
    SORVEL_TRY_ARG(count, a.u64("count"));
    auto values = generate_bulk_values(*type, *options, *count);
    if (!values) return fail_text(values.error());
    json out = std::move(*values);
    return out;
  });
  ok &= t.add_sync("export_generated", [](const Args& a) -> CommandResult {
    SORVEL_TRY_ARG(values, a.texts("values"));
    SORVEL_TRY_ARG(path, a.text("filePath"));
    SORVEL_TRY_ARG(format, a.text("format"));
    SORVEL_TRY_ARG(vault, a.state<VaultState>("state"));
    auto written = export_generated_values(*values, *path, *format, (*vault)->vault_path());
    // Wiped before the result is checked, so that these copies of the values are cleared after a
    // failed export too.
    for (std::string& v : *values) core::secure_zero(v.data(), v.size());
    if (!written) return fail_text(written.error());
    return json(nullptr);
  });
  return ok;
}

bool register_utility_commands(CommandTable& t, UtilityCommandEnv env) {
  bool ok = register_generator_commands(t);
  ok &= register_vault_utility_commands(t, std::move(env));
  return ok;
}

}  // namespace sorvel::commands
