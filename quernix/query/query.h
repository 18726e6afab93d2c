#pragma once
// A query describes what to match, independent of any index. For one searcher it makes a weight
// in a scoring mode; the weight makes one scorer per segment. Queries are immutable and shared
// between threads.

#include <cstdint>
#include <memory>
#include <string>

#include "quernix/common/error.h"
#include "quernix/common/function_ref.h"
#include "quernix/index/doc_address.h"
#include "quernix/query/explanation.h"
#include "quernix/query/weight.h"
#include "quernix/schema/schema.h"

namespace quernix {

class Searcher;
class Term;
class Bm25StatisticsProvider;

// Whether a weight computes scores. Enabled: from the searcher's statistics (or a provider the
// caller supplies); disabled: only matching matters (term scorers then score 1.0).
class EnableScoring {
 public:
  static EnableScoring enabled_from_searcher(const Searcher& searcher);
  static EnableScoring enabled_from_statistics_provider(const Bm25StatisticsProvider& provider,
                                                        const Searcher& searcher);
  static EnableScoring disabled_from_searcher(const Searcher& searcher);
  static EnableScoring disabled_from_schema(Schema schema);

  const Schema& schema() const { return schema_; }
  bool is_scoring_enabled() const { return provider_ != nullptr; }
  const Searcher* searcher() const { return searcher_; }
  // Present when scoring is enabled.
  const Bm25StatisticsProvider* statistics_provider() const { return provider_; }

 private:
  EnableScoring(Schema schema, const Searcher* searcher, const Bm25StatisticsProvider* provider)
      : schema_(std::move(schema)), searcher_(searcher), provider_(provider) {}
  Schema schema_;
  const Searcher* searcher_;
  const Bm25StatisticsProvider* provider_;
};

// Called with each term of a query and whether the query needs its positions.
using TermVisitor = FunctionRef<void(const Term&, bool)>;

class Query {
 public:
  virtual ~Query() = default;
  virtual std::unique_ptr<Query> box_clone() const = 0;
  // The diagnostic form, e.g. TermQuery(Term(field=2, type=Str, "hello")).
  virtual std::string debug() const = 0;
  virtual Result<std::unique_ptr<Weight>> weight(const EnableScoring& scoring) const = 0;
  // The weight's explanation of the document, scoring from the searcher. The segment ordinal
  // must be one of the searcher's.
  virtual Result<Explanation> explain(const Searcher& searcher, DocAddress address) const;
  // Live matches over all segments, scoring disabled.
  virtual Result<uint64_t> count(const Searcher& searcher) const;
  virtual void query_terms(TermVisitor) const {}
};

}  // namespace quernix
