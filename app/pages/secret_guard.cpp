#include "app/pages/secret_guard.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "app/pages/secret.h"
#include "core/pages/text.h"
#include "core/util/log.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace {

struct Rule {
  const char* name;
  const char* pattern;
  pcre2_code* code = nullptr;
};

struct RuleTable {
  std::vector<Rule> known;
  Rule assignment{"credential-assignment", nullptr};
  RuleTable() = default;
  RuleTable(RuleTable&& o) noexcept : known(std::move(o.known)), assignment(o.assignment) {
    o.known.clear();
    o.assignment.code = nullptr;
  }
  ~RuleTable() {
    for (auto& r : known) pcre2_code_free(r.code);
    pcre2_code_free(assignment.code);
  }
};

pcre2_code* compile(const char* pattern) {
  int err = 0;
  PCRE2_SIZE off = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                   PCRE2_UTF | PCRE2_UCP, &err, &off, nullptr);
  // The expressions are constants of this file: a failure is a programming error.
  SORVEL_INVARIANT(code != nullptr, "assertion failed: plaintext guard rule compiles");
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return code;
}

const RuleTable& plaintext_guard_rules() {
  static const RuleTable table = [] {
    RuleTable t;
    t.known = {
        {"private-key-pem",
         "-----BEGIN (?:(?:RSA|EC|DSA|OPENSSH|PGP|ENCRYPTED) )?PRIVATE KEY(?: BLOCK)?-----"},
        {"aws-access-key", "\\bAKIA[0-9A-Z]{16}\\b"},
        {"github-token", "\\b(?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9]{36,}\\b"},
        {"github-fine-grained-token", "\\bgithub_pat_[A-Za-z0-9_]{22,}\\b"},
        {"stripe-key", "\\b(?:sk|rk)_(?:live|test)_[A-Za-z0-9]{24,}\\b"},
        {"anthropic-key", "\\bsk-ant-[A-Za-z0-9_-]{32,}\\b"},
        {"openai-key", "\\bsk-(?:proj-)?[A-Za-z0-9_-]{32,}\\b"},
        {"slack-token", "\\bxox[abprs]-[A-Za-z0-9-]{10,}\\b"},
        {"google-api-key", "\\bAIza[A-Za-z0-9_-]{35}\\b"},
        {"jwt", "\\beyJ[A-Za-z0-9_-]{8,}\\.eyJ[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,}\\b"},
        {"sorvel-api-token", "\\bsrv[nsp]_[0-9a-f]{64}\\b"},
        {"connection-string-with-password", "\\b[a-z][a-z0-9+.-]*://[^\\s/:@]+:[^\\s/@]+@"},
    };
    for (auto& r : t.known) r.code = compile(r.pattern);
    t.assignment.pattern =
        "(?i)\\b(?:password|passwd|pwd|secret|token|api[_-]?key|access[_-]?key|private[_-]?key|"
        "client[_-]?secret|auth[_-]?key)\\b\\s*[:=]\\s*[\"']?([^\\s\"']+)";
    t.assignment.code = compile(t.assignment.pattern);
    return t;
  }();
  return table;
}

struct MatchData {
  pcre2_match_data* md;
  explicit MatchData(const pcre2_code* code) : md(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(md); }
};

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    core::Utf8Char c = core::decode_utf8(s, i);
    out.push_back(c.code);
    i += c.size;
  }
  return out;
}

bool looks_like_a_secret(std::string_view value) {
  auto cps = code_points(value);
  if (cps.size() < 16) return false;
  std::string_view t = core::trim_unicode(value);
  if (t.empty()) return false;
  if (t.front() == '<' && t.back() == '>') return false;
  if (t.starts_with("${") || t.starts_with("{{")) return false;
  if (t.find_first_not_of("*.xX") == std::string_view::npos) return false;
  if (t.find('_') != std::string_view::npos &&
      t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string_view::npos)
    return false;
  if (t.starts_with("sorvel://") || t.starts_with("op://")) return false;
  std::unordered_map<char32_t, std::size_t> counts;
  for (char32_t c : cps) ++counts[c];
  double n = static_cast<double>(cps.size()), h = 0;
  for (const auto& [c, k] : counts) {
    double p = static_cast<double>(k) / n;
    h -= p * std::log2(p);
  }
  return h >= 3.5;
}

}  // namespace

std::vector<PlaintextFinding> scan_plaintext_secrets(std::string_view text) {
  const RuleTable& rules = plaintext_guard_rules();
  std::vector<PlaintextFinding> out;
  MatchData md(rules.assignment.code);
  std::vector<std::unique_ptr<MatchData>> known_md;
  for (const auto& r : rules.known) known_md.push_back(std::make_unique<MatchData>(r.code));
  // The lines outside the blocks that sealing seals, fenced ones included (a fence stops
  // openers there, not the guard); fence delimiters are not scanned.
  SecretBlockWalk walk;
  walk.text = [&](const SecretTextLine& l) {
    if (l.delimiter) return;
    const std::string_view line = l.line.text;
    const std::size_t number = l.line.index + 1;
    auto subject = reinterpret_cast<PCRE2_SPTR>(line.data());
    for (std::size_t k = 0; k < rules.known.size(); ++k) {
      const Rule& r = rules.known[k];
      if (pcre2_match(r.code, subject, line.size(), 0, 0, known_md[k]->md, nullptr) >= 0) {
        out.push_back({r.name, number});
        return;
      }
    }
    if (pcre2_match(rules.assignment.code, subject, line.size(), 0, 0, md.md, nullptr) >= 2) {
      PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.md);
      std::string_view value = line.substr(ov[2], ov[3] - ov[2]);
      if (looks_like_a_secret(value)) out.push_back({"credential-assignment", number});
    }
  };
  visit_secret_blocks(text, walk);
  return out;
}

std::string plaintext_refusal_text(const std::vector<PlaintextFinding>& findings) {
  std::string items;
  for (const auto& f : findings) {
    if (!items.empty()) items += ", ";
    items += "line " + std::to_string(f.line) + ": " + f.kind;
  }
  return "Refused: the content contains what looks like a secret outside a :::secret block (" +
         items +
         "). Move the value into a :::secret[Label] block, or store it with store_secret, so it is "
         "encrypted at rest.";
}

std::string unclosed_block_refusal_text(std::size_t line) {
  return "a secret block opened at line " + std::to_string(line) + " has no closing ::: line";
}

}  // namespace sorvel
