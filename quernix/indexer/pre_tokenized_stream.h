#pragma once
// Replays the token list of a pre-tokenized value through the token-stream interface, so it is
// indexed like the output of the field's tokenizer. The stream owns its copy of the tokens.

#include <cstddef>
#include <string>
#include <vector>

#include "quernix/schema/value.h"
#include "quernix/tokenizer/tokenizer.h"

namespace quernix {

class PreTokenizedStream final : public TokenStream {
 public:
  explicit PreTokenizedStream(const PreTokenizedString& value) : text_(value.text), tokens_(value.tokens) {}
  bool advance() override;
  // Before the first advance, or past the end, these are faults of the caller.
  const Token& token() const override;
  Token& token_mut() override;

 private:
  std::string text_;
  std::vector<Token> tokens_;
  std::ptrdiff_t current_ = -1;
};

}  // namespace quernix
