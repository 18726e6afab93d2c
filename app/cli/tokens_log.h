#pragma once
// `sorvel tokens` (the vault's API clients and this command line's own kept token) and
// `sorvel log` (the access log), working on the vault's files without the local API.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/cli/command_tree.h"

namespace sorvel {
class CredentialStore;
}

namespace sorvel::cli {

// `store` serves reset-cli; none opens the Secret Service.
std::expected<void, std::string> run_tokens_command(const TokensCommand& command,
                                                    CredentialStore* store = nullptr);
std::expected<void, std::string> run_log_command(const std::filesystem::path& vault,
                                                 std::uint64_t limit,
                                                 const std::optional<std::string>& client,
                                                 const std::optional<std::string>& month);

// The text and a newline on standard output, flushed.
void out_line(const std::string& text);
// The text left-aligned and filled with spaces to `width` characters (not bytes).
std::string pad_chars(std::string_view text, std::size_t width);

}  // namespace sorvel::cli
