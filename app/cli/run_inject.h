#pragma once
// `sorvel run` and `sorvel inject`: secrets named by references handed to a child's environment
// or written into a template, resolved with one resolver per run (one request per page).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/client/api_client.h"

namespace sorvel::cli {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The pairs of one environment file's text; `path` names it in the messages.
std::expected<EnvPairs, std::string> parse_env_file(std::string_view text, const std::string& path);

// The child's exit status (1 when a signal ended it), or the failure's message; no child was
// started when it failed.
std::expected<int, std::string> run_with_secrets(const ApiConnection& api,
                                                 const std::vector<std::string>& env_options,
                                                 const std::vector<std::filesystem::path>& env_files,
                                                 const std::vector<std::string>& command);

std::expected<void, std::string> inject_secrets(const ApiConnection& api, const std::string& template_,
                                                const std::optional<std::filesystem::path>& out);

}  // namespace sorvel::cli
