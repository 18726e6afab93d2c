/*
 * Makes a batch of values from one generator and turns such a batch into a file. A value's type
 * name picks an options reader and a builder, and the first failure ends the batch with its
 * message. For a file, the values are laid out as text in memory, the target is checked against
 * the open vault if there is one, and only then is anything written. No state is kept between
 * calls.
 */
#include "app/generator/bulk.h"

#include <algorithm>

#include "app/generator/passphrase.h"
#include "app/generator/password.h"
#include "app/vault/vault_paths.h"
#include "core/util/json.h"
#include "core/vault/atomic_write.h"

namespace sorvel {
namespace {

// Password, passphrase, memorable and pin share this path through the two function pointers. The
// text is copied into an ordinary string, so zeroing it is left to whoever holds it.
template <class Options>
GenResult<std::string> one(std::string_view options_json,
                           OptionsResult<Options> (*read)(std::string_view, std::string*),
                           GenResult<GeneratedValue> (*build)(const Options&, RandomSource&), RandomSource& rng) {
  auto options = read(options_json, nullptr);
  if (!options) return std::unexpected(std::move(options.error()));
  auto v = build(*options, rng);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::string(v->value.view());
}

// Gives build_pin, which takes a bare length, the signature that `one` expects of a builder.
GenResult<GeneratedValue> pin_of(const PinOptions& o, RandomSource& rng) { return build_pin(o.length, rng); }

GenResult<std::string> one_value(std::string_view type, std::string_view options_json, RandomSource& rng) {
  if (type == "password") return one<PasswordOptions>(options_json, read_password_options_text, build_password, rng);
  if (type == "passphrase")
    return one<PassphraseOptions>(options_json, read_passphrase_options_text, build_passphrase, rng);
  if (type == "memorable") return one<MemorableOptions>(options_json, read_memorable_options_text, build_memorable, rng);
  if (type == "pin") return one<PinOptions>(options_json, read_pin_options_text, pin_of, rng);
  if (type == "uuid") return build_uuid(rng);
  return std::unexpected("Unknown generator type: " + std::string(type));
}

}  // namespace

GenResult<std::vector<std::string>> generate_bulk_values(std::string_view gen_type,
                                                         std::string_view options_json,
                                                         std::uint64_t count, RandomSource& rng) {
  // Clamped while still 64 bits wide, so the cast cannot cut off high bits: 0 becomes 1, 5000
  // becomes 1000.
  const std::size_t n = static_cast<std::size_t>(std::clamp<std::uint64_t>(count, 1, 1000));
  std::vector<std::string> values;
  // With room for all n values up front, push_back never moves the strings to a new buffer, and
  // wipe finds them all in this one.
  values.reserve(n);
  auto wipe = [&values] {
    for (std::string& v : values) core::secure_zero(v.data(), v.size());
  };
  while (values.size() < n) {
    auto v = one_value(gen_type, options_json, rng);
    if (!v) {
      wipe();
      return std::unexpected(std::move(v.error()));
    }
    values.push_back(std::move(*v));
  }
  return values;
}

GenResult<std::string> generated_file_content(const std::vector<std::string>& values,
                                              std::string_view format) {
  std::string out;
  if (format == "txt") {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out += '\n';
      out += values[i];
    }
  } else if (format == "csv") {
    out = "value\n";
    for (const std::string& v : values) {
      out += '"';
      for (char c : v) {
        // A quote inside a field is doubled, so a"b is written as "a""b"; commas and line breaks
        // need only the surrounding quotes.
        if (c == '"') out += '"';
        out += c;
      }
      out += "\"\n";
    }
  } else if (format == "json") {
    out = core::dump_pretty(nlohmann::json(values));
  } else {
    return std::unexpected("Unknown export format: " + std::string(format));
  }
  return out;
}

GenResult<void> export_generated_values(const std::vector<std::string>& values,
                                        const std::filesystem::path& file_path, std::string_view format,
                                        const std::optional<std::filesystem::path>& vault_root) {
  auto content = generated_file_content(values, format);
  if (!content) return std::unexpected(std::move(content.error()));
  // Declared after content, so it is destroyed first and zeroes the text on every return below, a
  // refusal or failed write included.
  struct Wipe {
    std::string& s;
    ~Wipe() { core::secure_zero(s.data(), s.size()); }
  } wipe{*content};
  if (vault_root) {
    if (auto inside = ensure_export_outside_vault(*vault_root, file_path); !inside)
      return std::unexpected(inside.error().message());
  }
  if (auto w = core::atomic_write(file_path, *content); !w) return std::unexpected(w.error().message);
  return {};
}

}  // namespace sorvel
