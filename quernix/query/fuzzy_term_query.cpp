/*
 * Turns a fuzzy term into a weight driven by a Levenshtein automaton. weight() checks the
 * distance, then the term's type and encoding, then its length, and returns at the first failure,
 * so refused input never reaches the automaton builder. A JSON term with a path also hands its
 * path bytes to the weight.
 */
#include "quernix/query/fuzzy_term_query.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "quernix/common/utf8.h"
#include "quernix/query/automaton_weight.h"
#include "quernix/query/levenshtein_automaton.h"

namespace quernix {
namespace {

QuernixError invalid(std::string text) {
  return QuernixError::with_text(QuernixError::Kind::InvalidArgument, std::move(text));
}

// Counts code points by skipping UTF-8 continuation bytes, which have the form 10xxxxxx: a
// two-byte letter counts once. The result is meaningful only for valid UTF-8, which weight()
// checks first.
size_t count_chars(std::string_view s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

std::string FuzzyTermQuery::debug() const {
  return "FuzzyTermQuery { term: " + term_.debug() + ", distance: " + std::to_string(distance_) +
         ", transposition_cost_one: " + (transposition_cost_one_ ? "true" : "false") +
         ", prefix: " + (prefix_ ? "true" : "false") + " }";
}

Result<std::unique_ptr<Weight>> FuzzyTermQuery::weight(const EnableScoring&) const {
  if (distance_ >= 3) {
    return std::unexpected(invalid("Levenshtein distance of " + std::to_string(distance_) +
                                   " is not allowed. Choose a value less than 3"));
  }
  const auto value = term_.value_bytes();
  // The view copies nothing; it points at the bytes behind value.
  const std::string_view bytes(reinterpret_cast<const char*>(value.data()), value.size());
  std::optional<std::vector<uint8_t>> json_path;
  if (term_.typ() == Type::Json) {
    // The first zero byte ends the path and the byte after it is the type code. When nothing
    // follows the zero, the term is refused with an empty type name.
    const size_t end = bytes.find('\0');
    if (end != std::string_view::npos) {
      const auto type = end + 1 < bytes.size() ? static_cast<Type>(bytes[end + 1]) : Type::Str;
      if (end + 1 >= bytes.size() || type != Type::Str) {
        const std::string name = end + 1 < bytes.size() ? std::string(type_name(type)) : "";
        return std::unexpected(invalid(
            "The fuzzy term query requires a string path type for a json term. Found " + name));
      }
      // The + 1 keeps the zero byte: for the path "path", end is 4 and five bytes are stored.
      json_path.emplace(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(end) + 1);
    }
    if (!is_valid_utf8(bytes)) {
      return std::unexpected(invalid("Failed to convert json term value bytes to utf8 string."));
    }
  } else if (term_.typ() != Type::Str || !is_valid_utf8(bytes)) {
    return std::unexpected(invalid("The fuzzy term query requires a string term."));
  }
  if (count_chars(bytes) > kMaxFuzzyTextChars) {
    return std::unexpected(invalid("The fuzzy term query text is longer than " +
                                   std::to_string(kMaxFuzzyTextChars) + " characters."));
  }
  const auto& builder = fuzzy_builder(distance_, transposition_cost_one_);
  auto dfa = std::make_shared<const LevenshteinDfa>(prefix_ ? builder.build_prefix_dfa(bytes)
                                                            : builder.build_dfa(bytes));
  auto automaton = std::make_shared<LevenshteinDfaAutomaton>(std::move(dfa));
  if (json_path) {
    return std::make_unique<AutomatonWeight>(term_.field(), std::move(automaton),
                                             std::move(*json_path));
  }
  // Also reached by a JSON term without a zero byte, which yields no path.
  return std::make_unique<AutomatonWeight>(term_.field(), std::move(automaton));
}

}  // namespace quernix
