/*
 * Grows one token's text by a path segment per advance(), starting from the empty root.
 */
#include "quernix/schema/facet_token_stream.h"

namespace quernix {

bool FacetTokenStream::advance() {
  switch (state_) {
    case State::RootPending:
      token_.text.clear();
      state_ = encoded_.empty() ? State::Done : State::AtPosition;
      position_ = 0;
      return true;
    case State::AtPosition: {
      // The separator before a later segment is appended with the segment.
      const std::size_t next = encoded_.find('\0', position_ + 1);
      const std::size_t end = next == std::string_view::npos ? encoded_.size() : next;
      token_.text.append(encoded_.substr(position_, end - position_));
      if (next == std::string_view::npos) {
        state_ = State::Done;
      } else {
        // Rests on the separator, so the next append begins with it: "a" grows by "\0b". Searching
        // from position_ + 1 steps over it.
        position_ = next;
      }
      return true;
    }
    case State::Done:
      return false;
  }
  return false;
}

}  // namespace quernix
