#pragma once
// The documents of one scorer that a second one does not hold, and the documents of a required
// scorer scored together with an optional one where that one holds them too.

#include <memory>
#include <optional>

#include "quernix/query/doc_set.h"
#include "quernix/query/score_combiner.h"

namespace quernix {

class ExcludeScorer final : public Scorer {
 public:
  // Starts on the first document of `underlying` that `excluded` does not hold.
  ExcludeScorer(std::unique_ptr<Scorer> underlying, std::unique_ptr<Scorer> excluded);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return underlying_->doc(); }
  uint32_t size_hint() const override { return underlying_->size_hint(); }
  Score score() override { return underlying_->score(); }
  // An excluded scorer that ended on damaged data would let excluded documents through.
  std::optional<QuernixError> error() const override;

 private:
  // The excluded scorer only moves forward.
  bool accept(DocId d);
  std::unique_ptr<Scorer> underlying_;
  std::unique_ptr<Scorer> excluded_;
};

template <class Combiner>
class RequiredOptionalScorer final : public Scorer {
 public:
  RequiredOptionalScorer(std::unique_ptr<Scorer> required, std::unique_ptr<Scorer> optional)
      : required_(std::move(required)), optional_(std::move(optional)) {}

  DocId advance() override {
    score_cache_.reset();
    return required_->advance();
  }
  DocId seek(DocId target) override {
    score_cache_.reset();
    return required_->seek(target);
  }
  DocId doc() const override { return required_->doc(); }
  uint32_t size_hint() const override { return required_->size_hint(); }
  // Computed once per document: the required score plus the optional one where it matches;
  // with the constant combiner 1.0, the optional scorer still moved along.
  Score score() override {
    if (score_cache_) return *score_cache_;
    const DocId d = required_->doc();
    Combiner combiner;
    combiner.update(*required_);
    if (optional_->doc() <= d && optional_->seek(d) == d) combiner.update(*optional_);
    score_cache_ = combiner.score();
    return *score_cache_;
  }
  std::optional<QuernixError> error() const override {
    if (auto e = required_->error()) return e;
    return optional_->error();
  }

 private:
  std::unique_ptr<Scorer> required_;
  std::unique_ptr<Scorer> optional_;
  std::optional<Score> score_cache_;
};

std::unique_ptr<Scorer> make_required_optional(std::unique_ptr<Scorer> required,
                                               std::unique_ptr<Scorer> optional,
                                               CombinerKind kind);

}  // namespace quernix
