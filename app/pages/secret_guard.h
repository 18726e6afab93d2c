#pragma once
// Finds credentials written into page text in plain form instead of inside a secret block:
// twelve known token shapes, then one assignment rule with checks against placeholders and
// low-variety values. Lines of secret blocks and fence delimiters are never scanned.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

struct PlaintextFinding {
  std::string kind;  // the rule's name, such as "aws-access-key" or "credential-assignment"
  std::size_t line;  // 1-based
  friend bool operator==(const PlaintextFinding&, const PlaintextFinding&) = default;
};

// At most one finding per line, in line order. Safe on any thread.
std::vector<PlaintextFinding> scan_plaintext_secrets(std::string_view text);

// The refusal a writer that refuses such text answers: "Refused: the content contains what
// looks like a secret outside a :::secret block (line 3: jwt, ...). ..."
std::string plaintext_refusal_text(const std::vector<PlaintextFinding>& findings);

// The refusal of a text whose block opened at `line` (1-based) has no closing line: "a secret
// block opened at line 3 has no closing ::: line".
std::string unclosed_block_refusal_text(std::size_t line);

}  // namespace sorvel
