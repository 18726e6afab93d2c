/*
 * Turns JSON, either parsed or as text, into the option records of the generators. Each
 * record_schema() lists its record's keys, and the readers in core/util/record_at.h and json.h
 * fill a record from them. read_as and read_text_as add a length check for the array form of
 * MemorableOptions before that general read. Enum fields go through read_unit_variant, which turns
 * a name into an enumerator by its place in a table of names. The public functions only choose the
 * record type for these two templates.
 */
#include "app/generator/options.h"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "core/util/json.h"
#include "core/util/record_at.h"

namespace sorvel {
namespace {

using nlohmann::json;
using core::FieldError;
using core::field;
using core::Presence;

// Optional here means the key may be missing, not that its value may be null: a null for the plain
// bool `special` is still refused. A field listed without kOpt must be present.
constexpr auto kOpt = Presence::Optional;

// An enumeration of unit variants: a string naming one, or an object whose single key names
// one with the value null.
template <class E, std::size_t N>
FieldError read_unit_variant(const json& v, E& out, const std::string_view (&names)[N]) {
  // Both pointers refer into v. A null content marks the string form, which has no value to check.
  const std::string* name = nullptr;
  const json* content = nullptr;
  if (v.is_string()) {
    name = &v.get_ref<const std::string&>();
  } else if (v.is_object()) {
    // The size is tested before begin() is used, because an empty object has no first entry to
    // read. Two keys are refused in the same way.
    if (v.size() != 1) return core::invalid_value(v, "map with a single key");
    name = &v.begin().key();
    content = &v.begin().value();
  } else {
    return core::invalid_type(v, "string or map");
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] != *name) continue;
    // The content is looked at only once the name has matched, so an unknown name is reported as
    // such even if its value is also wrong.
    if (content != nullptr && !content->is_null()) return core::invalid_type(*content, "unit variant");
    out = static_cast<E>(i);
    return std::nullopt;
  }
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) expected += fmt::format("{}`{}`", i == 0 ? "" : " or ", names[i]);
  return fmt::format("unknown variant `{}`, expected {}", *name, expected);
}

// The position of a name is the value of its enumerator, so these tables must keep the order of
// WordList and MemorableStyle. "bip39" stands at index 1 and becomes WordList::Bip39.
constexpr std::string_view kWordLists[] = {"eff", "bip39"};
constexpr std::string_view kStyles[] = {"pronounceable", "pattern"};

FieldError read_word_list(const json& v, WordList& out) { return read_unit_variant(v, out, kWordLists); }
FieldError read_style(const json& v, MemorableStyle& out) { return read_unit_variant(v, out, kStyles); }

// The array form of MemorableOptions needs both counts, though they may be null.
FieldError check_memorable_array(const json& v) {
  // Objects pass through untouched, and so do arrays with too many values, which are left to the
  // general reader.
  if (v.is_array() && v.size() < 3)
    return fmt::format("invalid length {}, expected struct MemorableOptions with 3 elements", v.size());
  return std::nullopt;
}

template <class T>
OptionsResult<T> read_as(const json& v) {
  // All three fields of MemorableOptions are optional in its schema, so without this check a short
  // array such as ["pattern"] would be read with defaults for the rest.
  if constexpr (std::is_same_v<T, MemorableOptions>) {
    if (auto e = check_memorable_array(v)) return std::unexpected(std::move(*e));
  }
  return core::read_json_value<T>(v);
}

template <class T>
OptionsResult<T> read_text_as(std::string_view text, std::string* failed_field) {
  // Repeated keys are let through here so that the second read, over the text itself, can report
  // them by name. A syntax error returns directly, since its message already carries a position.
  auto parsed = core::parse_json(text, {.allow_duplicate_keys = true});
  if (!parsed) return std::unexpected(parsed.error().message);
  // r starts out holding a default record, so it counts as a success until a check fails. A
  // refused array therefore skips the read below.
  std::expected<T, std::string> r;
  if constexpr (std::is_same_v<T, MemorableOptions>) {
    if (auto e = check_memorable_array(*parsed)) r = std::unexpected(std::move(*e));
  }
  std::string field;
  if (r) r = core::read_json_text_at<T>(text, {}, field);
  if (!r && failed_field && !field.empty()) *failed_field = std::move(field);
  if (!r) return std::unexpected(fmt::format("{} at {}", r.error(), core::value_end_position(text)));
  return r;
}

}  // namespace

// The order of the fields is also the order of the array form: in [16, true, true, true, true] the
// fifth value sets `special`. Moving an entry changes what existing arrays mean. The table is a
// local static, built on the first call and shared from then on.
const core::RecordSchema& PasswordOptions::record_schema() {
  using T = PasswordOptions;
  static const core::RecordSchema s{"struct PasswordOptions",
                                    {field<&T::length>("length"),
                                     field<&T::uppercase>("uppercase", kOpt),
                                     field<&T::lowercase>("lowercase", kOpt),
                                     field<&T::numbers>("numbers", kOpt),
                                     field<&T::special>("special", kOpt),
                                     field<&T::exclude_ambiguous>("exclude_ambiguous", kOpt),
                                     field<&T::exclude_problematic>("exclude_problematic", kOpt),
                                     field<&T::custom_special>("custom_special", kOpt),
                                     field<&T::max_symbols>("max_symbols", kOpt)},
                                    true};
  return s;
}

// word_list names its own reader, because its value is the name of an enumerator and not a plain
// number, string or bool.
const core::RecordSchema& PassphraseOptions::record_schema() {
  using T = PassphraseOptions;
  static const core::RecordSchema s{"struct PassphraseOptions",
                                    {field<&T::word_count>("word_count"),
                                     field<&T::separator>("separator", kOpt),
                                     field<&T::capitalize>("capitalize", kOpt),
                                     field<&T::include_number>("include_number", kOpt),
                                     field<&T::word_list, read_word_list>("word_list", kOpt)},
                                    true};
  return s;
}

// An empty object is valid here and yields a record made only of defaults.
const core::RecordSchema& MemorableOptions::record_schema() {
  using T = MemorableOptions;
  static const core::RecordSchema s{"struct MemorableOptions",
                                    {field<&T::style, read_style>("style", kOpt),
                                     field<&T::syllable_count>("syllable_count", kOpt),
                                     field<&T::word_count>("word_count", kOpt)},
                                    true};
  return s;
}

const core::RecordSchema& PinOptions::record_schema() {
  using T = PinOptions;
  static const core::RecordSchema s{"struct PinOptions", {field<&T::length>("length")}, true};
  return s;
}

OptionsResult<PasswordOptions> read_password_options(const json& v) { return read_as<PasswordOptions>(v); }
OptionsResult<PassphraseOptions> read_passphrase_options(const json& v) { return read_as<PassphraseOptions>(v); }
OptionsResult<MemorableOptions> read_memorable_options(const json& v) { return read_as<MemorableOptions>(v); }
OptionsResult<PinOptions> read_pin_options(const json& v) { return read_as<PinOptions>(v); }

OptionsResult<PasswordOptions> read_password_options_text(std::string_view t, std::string* f) {
  return read_text_as<PasswordOptions>(t, f);
}
OptionsResult<PassphraseOptions> read_passphrase_options_text(std::string_view t, std::string* f) {
  return read_text_as<PassphraseOptions>(t, f);
}
OptionsResult<MemorableOptions> read_memorable_options_text(std::string_view t, std::string* f) {
  return read_text_as<MemorableOptions>(t, f);
}
OptionsResult<PinOptions> read_pin_options_text(std::string_view t, std::string* f) {
  return read_text_as<PinOptions>(t, f);
}

}  // namespace sorvel
