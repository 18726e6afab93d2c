#pragma once
// The tokens a facet is indexed with: every prefix of its path that ends at a segment boundary,
// root (the empty text) first, each as the full encoded prefix. /a/b yields "", "a", "a\0b".

#include <cstddef>
#include <string_view>

#include "quernix/schema/term.h"
#include "quernix/tokenizer/tokenizer.h"

namespace quernix {

class FacetTokenStream final : public TokenStream {
 public:
  // The facet must outlive the stream.
  explicit FacetTokenStream(const Facet& facet) : encoded_(facet.encoded()) { token_.position = 0; }
  bool advance() override;
  const Token& token() const override { return token_; }
  Token& token_mut() override { return token_; }

 private:
  enum class State { RootPending, AtPosition, Done };
  std::string_view encoded_;
  State state_ = State::RootPending;
  std::size_t position_ = 0;
  Token token_;
};

}  // namespace quernix
