#pragma once
// The query language's syntax: whitespace-separated items, upper-case AND / OR between them (AND
// binds tighter), + and - markers, NOT, parentheses, ^boosts, field:value prefixes with
// backslash escapes, quoted phrases with ~slop or a * prefix flag, comparison and bracket
// ranges, IN sets, "*" for everything, field:* and per-field groups field:(a -b).
//
// Query texts come from users, the local API and agents, so the parse is bounded: nesting of
// parentheses and NOT deeper than kMaxQueryNesting is refused, and the work grows linearly with
// the nesting, never by a factor per level.

#include <cstddef>
#include <optional>
#include <string_view>

#include "quernix/query/user_input_ast.h"

namespace quernix {

inline constexpr std::size_t kMaxQueryNesting = 100;

// The tree of the whole text, or nothing when the text is not a query (a failure has no
// position or reason). Text that is not UTF-8 is not a query. Pure; safe from any thread.
std::optional<UserInputAst> parse_user_query(std::string_view text);

}  // namespace quernix
