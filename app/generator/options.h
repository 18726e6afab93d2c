#pragma once
// The option records of the four generators, as the interface's commands, bulk generation,
// the local API's generator routes and the MCP server's tools receive them. The readers check
// JSON types only: counts are kept as sent and each generator clamps them into its range.
// A record is a JSON object (unknown keys ignored, absent fields at their defaults) or an
// array of its values in field order; a failure is the reader's message text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/util/record.h"

namespace sorvel {

struct PasswordOptions {
  std::uint64_t length = 0;  // required; clamped to 4..128
  bool uppercase = true;
  bool lowercase = true;
  bool numbers = true;
  bool special = false;
  bool exclude_ambiguous = false;
  bool exclude_problematic = false;
  std::optional<std::string> custom_special;  // replaces the default special set
  std::optional<std::uint64_t> max_symbols;
  static const core::RecordSchema& record_schema();
};

enum class WordList { Eff, Bip39 };

struct PassphraseOptions {
  std::uint64_t word_count = 0;  // required; clamped to 3..12
  std::string separator = "-";
  bool capitalize = false;
  bool include_number = false;
  WordList word_list = WordList::Eff;
  static const core::RecordSchema& record_schema();
};

enum class MemorableStyle { Pronounceable, Pattern };

struct MemorableOptions {
  MemorableStyle style = MemorableStyle::Pronounceable;
  std::optional<std::uint64_t> syllable_count;  // pronounceable: 4 when absent, else 3..8
  std::optional<std::uint64_t> word_count;      // pattern: 2 when absent, else 2..4
  static const core::RecordSchema& record_schema();
};

struct PinOptions {
  std::uint64_t length = 0;  // required; clamped to 4..12
  static const core::RecordSchema& record_schema();
};

template <class T>
using OptionsResult = std::expected<T, std::string>;

OptionsResult<PasswordOptions> read_password_options(const nlohmann::json& v);
OptionsResult<PassphraseOptions> read_passphrase_options(const nlohmann::json& v);
OptionsResult<MemorableOptions> read_memorable_options(const nlohmann::json& v);
OptionsResult<PinOptions> read_pin_options(const nlohmann::json& v);

// The same from JSON text holding exactly one value. A key given twice is "duplicate field
// `x`"; every failure ends with " at line {} column {}" (for a record that reads but is wrong,
// the position of the value's end). `failed_field`, when given, receives the key whose value
// was refused (left alone when the fault is not one key's).
OptionsResult<PasswordOptions> read_password_options_text(std::string_view text,
                                                          std::string* failed_field = nullptr);
OptionsResult<PassphraseOptions> read_passphrase_options_text(std::string_view text,
                                                              std::string* failed_field = nullptr);
OptionsResult<MemorableOptions> read_memorable_options_text(std::string_view text,
                                                            std::string* failed_field = nullptr);
OptionsResult<PinOptions> read_pin_options_text(std::string_view text,
                                                std::string* failed_field = nullptr);

}  // namespace sorvel
