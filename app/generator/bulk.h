#pragma once
// Many values of one generator under one set of options, and the file the generator screen
// saves them in: plain lines, a CSV column or a JSON array.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/generator/random_source.h"

namespace sorvel {

// `count` brought into 1..1000 values of `gen_type` ("password", "passphrase", "memorable",
// "pin", "uuid"), the options read from `options_json` for each value (not for "uuid"). The
// first failure is the answer: "Unknown generator type: {}", the options reader's message, or
// the generator's.
GenResult<std::vector<std::string>> generate_bulk_values(std::string_view gen_type,
                                                         std::string_view options_json,
                                                         std::uint64_t count,
                                                         RandomSource& rng = os_random());

// The file content for "txt", "csv" or "json"; else "Unknown export format: {}".
GenResult<std::string> generated_file_content(const std::vector<std::string>& values,
                                              std::string_view format);

// Writes the content privately (0600, through a synced temporary sibling) to `file_path`,
// refused inside the open vault (`vault_root`, when one is open), whose files are committed
// and synced. The failure is its message text.
GenResult<void> export_generated_values(const std::vector<std::string>& values,
                                        const std::filesystem::path& file_path,
                                        std::string_view format,
                                        const std::optional<std::filesystem::path>& vault_root);

}  // namespace sorvel
