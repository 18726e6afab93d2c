#pragma once
// Small pieces shared by the command areas' sources: reading an argument or a state and
// answering its failure at once, and the answers of the common result kinds.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/dispatch.h"
#include "app/vault/vault_lock.h"

namespace sorvel::commands {

// Evaluates `expr` (an expected); on failure the command answers its error text.
#define SORVEL_TRY_ARG(var, expr)                                     \
  auto var = (expr);                                                  \
  if (!var) return std::unexpected(nlohmann::json(std::move(var.error())))

// The managed states a vault's opening, key lock and page commands reach, each taken when
// registered (a command need not declare them all), and the hooks of the vault search service
// and the inbox over them. This is where their owners wire those hooks in.
VaultServices vault_services_of(const Args& args);

// The root and a copy of the key, each taken under its own lock for the copy alone; nothing
// while the vault is closed or locked.
struct OpenVault {
  std::filesystem::path root;
  core::SecretBytes key;
};
std::optional<OpenVault> open_vault(const VaultState& v);

inline CommandResult fail_text(std::string text) { return std::unexpected(nlohmann::json(std::move(text))); }

// An error variant that carries a text, in the externally tagged form the interface reads:
// an object of exactly one member, the variant's name, whose value is the text as a string
// ({"Server": "503 Service Unavailable: down"}). A variant without text is its name alone.
nlohmann::json tagged_error_json(std::string_view variant, std::string_view text);

// null, or the error's message.
template <class E>
CommandResult null_or(const std::expected<void, E>& r) {
  if (!r) return fail_text(r.error().message());
  return nlohmann::json(nullptr);
}

// The JSON text of a result, or the error's message.
template <class E>
CommandResult raw_or(std::expected<std::string, E> r) {
  if (!r) return fail_text(r.error().message());
  return raw_json(std::move(*r));
}

}  // namespace sorvel::commands
