/*
 * Carries fence state from line to line, so lines must arrive in page order.
 */
#include "core/pages/fence.h"

#include "core/pages/text.h"

namespace sorvel::core {

bool track_fence(FenceState& state, std::string_view line) {
  std::string_view t = trim_unicode(line);
  if (t.empty() || (t[0] != '`' && t[0] != '~')) return false;
  char c = t[0];
  std::size_t run = 0;
  while (run < t.size() && t[run] == c) ++run;
  if (run < 3) return false;
  if (state.open()) {
    // A fence opened with four characters needs four or more to close, with nothing after them.
    if (c == state.ch && run >= state.run && run == t.size()) {
      state = FenceState{};
      return true;
    }
    return false;
  }
  // A later backtick marks inline code, so no fence opens.
  if (c == '`' && t.substr(run).find('`') != std::string_view::npos) return false;
  state.ch = c;
  state.run = run;
  return true;
}

}  // namespace sorvel::core
