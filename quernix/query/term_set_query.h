#pragma once
// Matches the documents holding at least one term of a set; the terms may belong to several
// fields. Per field the wanted terms become a small FST walked together with the field's term
// dictionary, so a dictionary path is left at the first byte no wanted key continues with.
// Scores: the boost with one field, 1.0 with several.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quernix/query/query.h"
#include "quernix/schema/term.h"

namespace quernix {

class TermSetQuery final : public Query {
 public:
  // Groups the terms by field, each field's list ascending and without repeats. Fields come in
  // increasing id order.
  explicit TermSetQuery(std::vector<Term> terms);

  std::unique_ptr<Query> box_clone() const override {
    return std::make_unique<TermSetQuery>(*this);
  }
  // TermSetQuery { terms_map: {Field(0): [A, B]} }
  std::string debug() const override;
  // SchemaError "Field {} is not indexed." for a field without an inverted index.
  Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const override;
  // Every term, without positions.
  void query_terms(TermVisitor visitor) const override;

  const std::map<Field, std::vector<Term>>& terms_map() const { return terms_map_; }

 private:
  std::map<Field, std::vector<Term>> terms_map_;
};

}  // namespace quernix
