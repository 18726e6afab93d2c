#include "quernix/query/term_set_query.h"

#include <algorithm>

#include "quernix/fst/fst_builder.h"
#include "quernix/query/automaton_weight.h"
#include "quernix/query/boolean_query.h"
#include "quernix/reader/inverted_index_reader.h"

namespace quernix {
namespace {

// The set automaton with the FST it walks, shared as one.
struct OwnedSetAutomaton {
  Fst fst;
  FstSetAutomaton automaton;
  explicit OwnedSetAutomaton(Fst f) : fst(std::move(f)), automaton(fst) {}
};

QuernixError fst_io_error(const FstError& e) {
  return QuernixError::from_io_error(IoError::custom(IoErrorKind::InvalidData, e.message()));
}

}  // namespace

TermSetQuery::TermSetQuery(std::vector<Term> terms) {
  for (Term& t : terms) terms_map_[t.field()].push_back(std::move(t));
  for (auto& [_, list] : terms_map_) {
    // g++ 12 -Wstringop-overread: a false report (memcmp bound, stl_algobase.h) for two vectors.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
    std::sort(list.begin(), list.end(),
              [](const Term& a, const Term& b) { return a.serialized() < b.serialized(); });
#pragma GCC diagnostic pop
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
}

std::string TermSetQuery::debug() const {
  std::string out = "TermSetQuery { terms_map: {";
  bool first_field = true;
  for (const auto& [field, list] : terms_map_) {
    if (!first_field) out += ", ";
    first_field = false;
    out += "Field(" + std::to_string(field) + "): [";
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) out += ", ";
      out += list[i].debug();
    }
    out += "]";
  }
  return out + "} }";
}

Result<std::unique_ptr<Weight>> TermSetQuery::weight(const EnableScoring& scoring) const {
  std::vector<BooleanWeight::Clause> clauses;
  clauses.reserve(terms_map_.size());
  for (const auto& [field, list] : terms_map_) {
    const FieldEntry& entry = scoring.schema().field_entry(field);
    if (!indexed_record_option(entry.field_type)) {
      return std::unexpected(QuernixError::with_text(
          QuernixError::Kind::SchemaError, "Field " + debug_quote(entry.name) + " is not indexed."));
    }
    FstBuilder builder;
    for (const Term& t : list) {
      if (auto ok = builder.insert(t.value_bytes(), 0); !ok) {
        return std::unexpected(fst_io_error(ok.error()));
      }
    }
    auto fst = Fst::open(OwnedBytes::from_vector(builder.finish()));
    if (!fst) return std::unexpected(fst_io_error(fst.error()));
    auto owned = std::make_shared<OwnedSetAutomaton>(std::move(*fst));
    std::shared_ptr<const FstAutomaton> automaton(owned, &owned->automaton);
    clauses.emplace_back(Occur::Should,
                         std::make_unique<AutomatonWeight>(field, std::move(automaton)));
  }
  return std::make_unique<BooleanWeight>(std::move(clauses), CombinerKind::Constant, false);
}

void TermSetQuery::query_terms(TermVisitor visitor) const {
  for (const auto& [_, list] : terms_map_) {
    for (const Term& t : list) visitor(t, false);
  }
}

}  // namespace quernix
