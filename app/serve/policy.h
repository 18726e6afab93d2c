#pragma once
// The serve-mode access policy, `policy.toml`: allow rules only, read once at start. Every API
// request that passed the token check, and every SSH signature, is allowed by the first rule
// whose client, action pattern and target pattern match, and refused otherwise.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/local_api/services.h"

namespace sorvel::serve {

struct Rule {
  std::string client;  // "*", a client's name or id
  std::vector<std::string> actions;
  std::vector<std::string> targets;
};

std::expected<std::vector<Rule>, std::string> read_serve_policy(const std::filesystem::path& path);
// The rules of a policy text; `parse_policy_text` reports TOML and shape faults as
// "policy file: {}" and rule faults by number.
std::expected<std::vector<Rule>, std::string> parse_policy_text(std::string_view text);

PolicyVerdict check_policy(const std::vector<Rule>& rules, const ClientToken& client, std::string_view action,
                           std::string_view target);

// `*` is any run of characters (Unicode scalars); everything else stands for itself; the
// pattern covers the whole text.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace sorvel::serve
