/*
 * Reads the policy from TOML into a list of rules and decides requests against that list. Reading
 * runs in two passes: the first checks types and shape and reports the position in the text, the
 * second checks that each rule can apply at all and reports its number. Deciding needs only the
 * finished rules: a request must match client, action and target within one rule, and without such
 * a rule it is denied.
 */
#include "app/serve/policy.h"

#include <sstream>

#include "app/client/toml_text.h"
#include "app/local_api/clients.h"
#include "core/pages/text.h"
#include "core/util/file.h"
#include "core/util/utf8.h"

namespace sorvel::serve {
namespace {

// Describes the value found, for the "invalid type" messages. The dereferences rely on the switch
// having established the node's type.
std::string type_text(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return "string \"" + std::string(*n.value<std::string_view>()) + "\"";
    case toml::node_type::integer:
      return "integer `" + std::to_string(*n.value<std::int64_t>()) + "`";
    case toml::node_type::floating_point:
      return "floating point";
    case toml::node_type::boolean:
      return std::string("boolean `") + (*n.value<bool>() ? "true" : "false") + "`";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    default:
      return "date-time";
  }
}

std::string where(const toml::node& n) {
  const auto& s = n.source().begin;
  return " at line " + std::to_string(s.line) + " column " + std::to_string(s.column);
}

std::expected<std::string, std::string> as_text(const toml::node& n) {
  if (auto v = n.value<std::string>()) return *v;
  return std::unexpected("invalid type: " + type_text(n) + ", expected a string" + where(n));
}

// An empty array passes here; parse_policy_text refuses it later, where it can name the rule.
std::expected<std::vector<std::string>, std::string> as_texts(const toml::node& n) {
  const toml::array* a = n.as_array();
  if (!a) return std::unexpected("invalid type: " + type_text(n) + ", expected a sequence" + where(n));
  std::vector<std::string> out;
  for (const auto& item : *a) {
    auto t = as_text(item);
    if (!t) return std::unexpected(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

// Accepts a rule in two forms: an array read by position as client, actions, targets, or a table
// read by key. Other keys in a table are ignored.
std::expected<Rule, std::string> read_rule(const toml::node& n) {
  Rule rule;
  if (const toml::array* a = n.as_array()) {
    // Exactly three elements, so the three get() calls below return a node.
    if (a->size() != 3)
      return std::unexpected("invalid length " + std::to_string(a->size()) + ", expected struct Rule with 3 elements" +
                             where(n));
    auto client = as_text(*a->get(0));
    if (!client) return std::unexpected(client.error());
    auto actions = as_texts(*a->get(1));
    if (!actions) return std::unexpected(actions.error());
    auto targets = as_texts(*a->get(2));
    if (!targets) return std::unexpected(targets.error());
    return Rule{std::move(*client), std::move(*actions), std::move(*targets)};
  }
  const toml::table* t = n.as_table();
  if (!t) return std::unexpected("invalid type: " + type_text(n) + ", expected struct Rule" + where(n));
  // Presence is checked for the three keys before their types, so a missing key is reported ahead
  // of a wrong type, and the get() calls below do not return null.
  for (const char* key : {"client", "actions", "targets"}) {
    if (!t->contains(key)) return std::unexpected(std::string("missing field `") + key + "`" + where(n));
  }
  auto client = as_text(*t->get("client"));
  if (!client) return std::unexpected(client.error());
  auto actions = as_texts(*t->get("actions"));
  if (!actions) return std::unexpected(actions.error());
  auto targets = as_texts(*t->get("targets"));
  if (!targets) return std::unexpected(targets.error());
  return Rule{std::move(*client), std::move(*actions), std::move(*targets)};
}

}  // namespace

std::expected<std::vector<Rule>, std::string> parse_policy_text(std::string_view text) {
  auto parsed = cli::parse_toml_text(text);
  if (!parsed) return std::unexpected("policy file: " + parsed.error());
  const toml::table& doc = *parsed;
  std::vector<Rule> rules;
  // Without a `rule` key the list stays empty, which is no error here: check_policy then denies
  // each request.
  if (const toml::node* r = doc.get("rule")) {
    const toml::array* list = r->as_array();
    if (!list) return std::unexpected("policy file: invalid type: " + type_text(*r) + ", expected a sequence" + where(*r));
    for (const auto& item : *list) {
      auto rule = read_rule(item);
      if (!rule) return std::unexpected("policy file: " + rule.error());
      rules.push_back(std::move(*rule));
    }
  }
  // Runs after the whole list has been read, so a shape fault in a later rule is reported before
  // an empty client in an earlier one. Numbers in the messages start at 1.
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const Rule& rule = rules[i];
    // Trimming serves this test alone; the stored client keeps its spaces and is compared with
    // them.
    if (core::trim_unicode(rule.client).empty())
      return std::unexpected("policy rule " + std::to_string(i + 1) + " has an empty client");
    // With either list empty the rule could match no request.
    if (rule.actions.empty() || rule.targets.empty())
      return std::unexpected("policy rule " + std::to_string(i + 1) + " for '" + rule.client +
                             "' needs at least one action and one target");
  }
  return rules;
}

std::expected<std::vector<Rule>, std::string> read_serve_policy(const std::filesystem::path& path) {
  auto text = core::read_whole_file(path);
  if (!text) return std::unexpected("cannot read policy " + path.string() + ": " + text.error().message);
  if (!core::is_valid_utf8(*text))
    return std::unexpected("cannot read policy " + path.string() + ": stream did not contain valid UTF-8");
  return parse_policy_text(*text);
}

PolicyVerdict check_policy(const std::vector<Rule>& rules, const ClientToken& client, std::string_view action,
                           std::string_view target) {
  for (const Rule& rule : rules) {
    // Only a lone "*" is special for the client. "dep*" is compared literally and does not cover
    // "deploy".
    if (rule.client != "*" && rule.client != client.name && rule.client != client.id) continue;
    for (const auto& a : rule.actions) {
      if (!wildcard_match(a, action)) continue;
      for (const auto& t : rule.targets)
        if (wildcard_match(t, target)) return PolicyVerdict::allow();
      // The rule's targets do not depend on which action pattern matched, so another matching
      // pattern would try the same list again; go on to the next rule.
      break;
    }
  }
  return PolicyVerdict::deny("policy does not allow " + std::string(action) + " on " + std::string(target) +
                             " for client '" + client.name + "'");
}

bool wildcard_match(std::string_view pattern_text, std::string_view text_bytes) {
  auto chars = [](std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
      core::Utf8Char c = core::decode_utf8(s, i);
      out.push_back(c.code);
      i += c.size;
    }
    return out;
  };
  // Decoded first so that one step is one character, not one byte of it.
  std::vector<char32_t> p = chars(pattern_text), t = chars(text_bytes);
  std::size_t pi = 0, ti = 0;
  // Position of the latest `*` in the pattern, and where in the text its run currently ends. On a
  // mismatch the run grows by one character and matching resumes after the star. For "a*b" on
  // "axxb" the run starts empty at index 1, grows to index 3, and then "b" matches.
  std::optional<std::size_t> star, mark;
  while (ti < t.size()) {
    // Tested before equality, so a `*` in the pattern stays a wildcard even where the text has a
    // `*` itself.
    if (pi < p.size() && p[pi] == U'*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star) {
      ti = ++*mark;
      pi = *star + 1;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') ++pi;
  // Trailing stars match an empty run, so "*" accepts "". Other pattern characters left over mean
  // no match.
  return pi == p.size();
}

}  // namespace sorvel::serve
