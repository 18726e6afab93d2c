#pragma once
// The code-fence rule of page bodies: which lines open or close a backtick or tilde fence.
// Every scan starts outside a fence and owns its state.

#include <cstddef>
#include <string_view>

namespace sorvel::core {

struct FenceState {
  char ch = 0;           // 0 outside a fence, else '`' or '~'
  std::size_t run = 0;   // length of the opening run
  bool open() const { return ch != 0; }
};

// True when the line opens or closes a fence (updating `state`); indentation is ignored.
bool track_fence(FenceState& state, std::string_view line);

}  // namespace sorvel::core
