#pragma once
// `sorvel ssh list`, `sorvel ssh add`, `sorvel audit` and `sorvel generate`: one request each to the local API.

#include <expected>
#include <string>

#include "app/cli/command_tree.h"
#include "app/client/api_client.h"

namespace sorvel::cli {

std::expected<void, std::string> run_ssh_list(const ApiConnection& api);
// Opens the key before sending it, so it needs the crypto library: the full program runs it.
std::expected<void, std::string> run_ssh_add(const ApiConnection& api, const SshAdd& add);
std::expected<void, std::string> run_audit(const ApiConnection& api, const Audit& audit);
std::expected<void, std::string> run_generate(const ApiConnection& api, const Generate& generate);

// The string member `name` of a reply object; empty when there is none.
std::string string_member(const nlohmann::ordered_json& v, const char* name);

}  // namespace sorvel::cli
