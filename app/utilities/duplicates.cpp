/*
 * Opens the secret blocks of the given pages, reduces each closed block to an entry without its
 * password, groups the entries in a greedy pass and writes the groups as JSON. The three steps run
 * in that order, each fed by the result of the one before, and keep no state between calls. Labels
 * are compared by jaro_winkler, sites by the host that site_host extracts.
 */
#include "app/utilities/duplicates.h"

#include <algorithm>
#include <map>

#include "app/pages/listing.h"
#include "app/pages/secret_ages.h"
#include "app/utilities/password_candidates.h"
#include "core/pages/text.h"
#include "core/util/json.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace {

// Similarity counts characters, not bytes: "é" takes two bytes but must weigh as one letter.
std::u32string scalars(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const core::Utf8Char c = core::decode_utf8(s, i);
    out += c.code;
    i += c.size;
  }
  return out;
}

double jaro(const std::u32string& a, const std::u32string& b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  const std::ptrdiff_t l1 = static_cast<std::ptrdiff_t>(a.size()), l2 = static_cast<std::ptrdiff_t>(b.size());
  // How far apart equal letters may stand: for lengths 4 and 12 it is 12 / 2 - 1 = 5. Two single
  // letters would give -1, hence the signed type and the floor of 0.
  const std::ptrdiff_t window = std::max<std::ptrdiff_t>(0, std::max(l1, l2) / 2 - 1);
  std::vector<bool> used_a(a.size(), false), used_b(b.size(), false);
  std::size_t m = 0;
  for (std::ptrdiff_t i = 0; i < l1; ++i) {
    const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, i - window), hi = std::min(l2, i + window + 1);
    for (std::ptrdiff_t j = lo; j < hi; ++j) {
      // Each letter of b can be taken once, so "aa" against "a" has one match.
      if (used_b[j] || a[i] != b[j]) continue;
      used_a[i] = used_b[j] = true;
      ++m;
      break;
    }
  }
  if (m == 0) return 0.0;
  std::size_t half_transpositions = 0;
  // Walks the matched letters of both texts in step. Both sides have m marks, so the search for
  // the next one in b cannot run off its end.
  for (std::size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!used_a[i]) continue;
    while (!used_b[j]) ++j;
    if (a[i] != b[j]) ++half_transpositions;
    ++j;
  }
  // The halving is done in integers: three letters out of order count as one transposition.
  const double md = static_cast<double>(m), t = static_cast<double>(half_transpositions / 2);
  return (md / static_cast<double>(l1) + md / static_cast<double>(l2) + (md - t) / md) / 3.0;
}

}  // namespace

double jaro_winkler(std::string_view a, std::string_view b) {
  const std::u32string x = scalars(a), y = scalars(b);
  const double j = jaro(x, y);
  // Weak scores get no bonus for a shared beginning. "bank login" and "bank card" stay at 0.685.
  if (j <= 0.7) return j;
  std::size_t p = 0;
  while (p < 4 && p < x.size() && p < y.size() && x[p] == y[p]) ++p;
  // "bank" and "bank account" have 0.778, and four common first letters add 0.4 * 0.222, giving
  // 0.867.
  return j + 0.1 * static_cast<double>(p) * (1.0 - j);
}

std::vector<DuplicateEntry> collect_duplicate_candidates(const std::vector<Page>& pages,
                                                         std::span<const std::uint8_t> master_key) {
  std::vector<DuplicateEntry> out;
  for (const Page& page : pages) {
    // The generator's history is a record of values made, one block each, all labelled alike.
    if (is_password_history_page(page.meta) || page.content.find(":::secret[") == std::string::npos) continue;
    const core::SecretString opened = open_secret_blocks(page.content, master_key);
    // The label and lines are views into opened, so whatever an entry keeps is copied. A block
    // this key cannot open keeps its "enc:v1:" line, which splits into a field that no lookup asks
    // for, leaving the label alone.
    for_each_closed_block(opened.view(), [&](std::string_view label, const std::vector<std::string_view>& body) {
      std::map<std::string, std::string, std::less<>> fields;
      for (std::string_view line : body) {
        // Splits at the first colon only, so an address keeps its own colons.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view value = core::trim_unicode(line.substr(colon + 1));
        // An empty "username:" is skipped, so that "user" or "email" can still supply the name.
        if (value.empty()) continue;
        // A later line replaces an earlier one with the same key, letter case ignored.
        fields[lower_key(line.substr(0, colon))] = std::string(value);
      }
      auto first_of = [&](std::initializer_list<std::string_view> keys) -> std::optional<std::string> {
        for (std::string_view k : keys)
          if (auto it = fields.find(k); it != fields.end()) return it->second;
        return std::nullopt;
      };
      out.push_back({page.meta.title, page.path, std::string(label), first_of({"username", "user", "email"}),
                     first_of({"url", "site", "domain"})});
      // The map can hold passwords. It is wiped only after first_of has copied its values into the
      // entry.
      for (auto& [k, v] : fields) core::secure_zero(v.data(), v.size());
    });
  }
  return out;
}

std::string site_host(std::string_view site) {
  std::string s = unicode_lowercase(core::trim_unicode(site));
  std::string_view h = s;
  // A scheme only where it can stand: before any path, query or fragment.
  if (const std::size_t scheme = h.find("://"); scheme != std::string_view::npos && scheme < h.find_first_of("/?#")) {
    h.remove_prefix(scheme + 3);
  }
  // The path is cut before the user part is looked for, or the "@" in "x.test/@ann" would be taken
  // for the end of a user name.
  h = h.substr(0, h.find_first_of("/?#"));
  if (const std::size_t at = h.rfind('@'); at != std::string_view::npos) h.remove_prefix(at + 1);
  if (h.starts_with('[')) {
    h = h.substr(0, h.find(']') + 1);  // an IPv6 literal keeps its colons
  } else {
    h = h.substr(0, h.find(':'));
  }
  if (h.starts_with("www.")) h.remove_prefix(4);
  return std::string(h);
}

std::vector<DuplicateGroup> group_duplicates(std::vector<DuplicateEntry> entries) {
  std::vector<std::string> labels, hosts, users;
  for (const DuplicateEntry& e : entries) {
    labels.push_back(unicode_lowercase(e.label));
    hosts.push_back(e.url ? site_host(*e.url) : std::string());
    users.push_back(e.username ? unicode_lowercase(*e.username) : std::string());
  }
  std::vector<bool> grouped(entries.size(), false);
  std::vector<DuplicateGroup> groups;
  for (std::size_t a = 0; a < entries.size(); ++a) {
    if (grouped[a]) continue;
    // Later entries skip this one from now on; earlier ones have already been compared with it.
    grouped[a] = true;
    std::vector<std::size_t> members = {a};
    for (std::size_t b = a + 1; b < entries.size(); ++b) {
      if (grouped[b]) continue;
      const double s = jaro_winkler(labels[a], labels[b]);
      bool match = s >= 0.85;
      // Sites by host alone: whole addresses of one scheme and one provider look alike.
      if (!match && !hosts[a].empty()) match = hosts[a] == hosts[b];
      // Both names must be present, since a missing one is stored as an empty string and would
      // equal another missing one. "work vpn" and "work mail" score 0.836, enough only together
      // with a shared name.
      if (!match && entries[a].username && entries[b].username) match = users[a] == users[b] && s >= 0.7;
      if (!match) continue;
      grouped[b] = true;
      members.push_back(b);
    }
    if (members.size() < 2) continue;
    // The key is copied before the loop below moves the entry, label included, into the group.
    DuplicateGroup g{entries[a].label, {}};
    for (std::size_t i : members) g.entries.push_back(std::move(entries[i]));
    groups.push_back(std::move(g));
  }
  return groups;
}

std::string duplicate_report_json(const std::vector<DuplicateGroup>& groups) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const DuplicateGroup& g : groups) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const DuplicateEntry& e : g.entries) {
      nlohmann::ordered_json j;
      j["page_title"] = e.page_title;
      j["page_path"] = e.page_path;
      j["label"] = e.label;
      // A missing value is written as null, so the key is still there for the reader.
      j["username"] = e.username ? nlohmann::ordered_json(*e.username) : nlohmann::ordered_json(nullptr);
      j["url"] = e.url ? nlohmann::ordered_json(*e.url) : nlohmann::ordered_json(nullptr);
      entries.push_back(std::move(j));
    }
    nlohmann::ordered_json j;
    j["key"] = g.key;
    j["entries"] = std::move(entries);
    list.push_back(std::move(j));
  }
  nlohmann::ordered_json out;
  out["groups"] = std::move(list);
  return core::dump_compact(out);
}

}  // namespace sorvel
