/*
 * Steps a signed index through the stream's own tokens; advance moves it, and token and token_mut
 * panic while it is outside the list.
 */
#include "quernix/indexer/pre_tokenized_stream.h"

#include "quernix/common/error.h"

namespace quernix {

bool PreTokenizedStream::advance() {
  // With two tokens the index goes -1, 0, 1, 2 and stays there; an unsigned comparison would
  // misread -1.
  if (current_ < static_cast<std::ptrdiff_t>(tokens_.size())) ++current_;
  return current_ < static_cast<std::ptrdiff_t>(tokens_.size());
}

const Token& PreTokenizedStream::token() const {
  if (current_ < 0) panic("TokenStream not initialized. You should call advance() at least once.");
  if (current_ >= static_cast<std::ptrdiff_t>(tokens_.size())) panic("token read past the end of the stream");
  return tokens_[static_cast<std::size_t>(current_)];
}

Token& PreTokenizedStream::token_mut() {
  return const_cast<Token&>(static_cast<const PreTokenizedStream&>(*this).token());
}

}  // namespace quernix
