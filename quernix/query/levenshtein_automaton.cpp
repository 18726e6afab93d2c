#include "quernix/query/levenshtein_automaton.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>

#include "quernix/common/error.h"

namespace quernix {

LevenshteinDistance LevenshteinDfa::eval(std::span<const uint8_t> bytes) const {
  uint32_t s = initial_;
  for (uint8_t b : bytes) s = transition(s, b);
  return distance(s);
}

namespace {

// Length of the UTF-8 sequence that the lead byte starts, 0 for a byte that starts none, and the
// range allowed for the byte after it (no overlongs, surrogates or code points past U+10FFFF).
struct Lead {
  int len;
  uint8_t lo, hi;
};
Lead lead_of(uint8_t b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

std::vector<std::string> split_chars(std::string_view text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    const int n = std::max(1, lead_of(static_cast<uint8_t>(text[i])).len);
    out.emplace_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// The automaton over characters: a state is the row of edit distances between the input read so
// far and every prefix of the text, capped at max + 1, followed (with transpositions) by the
// candidates that a swap completed by the next character would give.
class CharAutomaton {
 public:
  CharAutomaton(std::vector<std::string> chars, uint8_t max, bool transpose, bool prefix)
      : q_(std::move(chars)), max_(max), cap_(static_cast<uint8_t>(max + 1)),
        transpose_(transpose), prefix_(prefix) {}

  size_t n() const { return q_.size(); }
  using Row = std::string;  // 2 (n + 1) capped values

  Row initial() const {
    Row r(2 * (n() + 1), static_cast<char>(cap_));
    for (size_t j = 0; j <= n(); ++j) r[j] = static_cast<char>(std::min<size_t>(j, cap_));
    if (prefix_ && static_cast<uint8_t>(r[n()]) <= max_) return sink(r[n()]);
    return r;
  }
  // ch: a character of the text, or empty for any other character.
  Row step(const Row& row, std::string_view ch) const {
    if (is_sink(row)) return row;
    const size_t w = n() + 1;
    auto at = [&](size_t j) { return static_cast<uint8_t>(row[j]); };
    auto trans = [&](size_t j) { return static_cast<uint8_t>(row[w + j]); };
    Row next(2 * w, static_cast<char>(cap_));
    auto cap = [&](unsigned v) { return static_cast<uint8_t>(std::min<unsigned>(v, cap_)); };
    next[0] = static_cast<char>(cap(at(0) + 1u));
    for (size_t j = 1; j <= n(); ++j) {
      unsigned v = std::min<unsigned>(at(j) + 1u, static_cast<uint8_t>(next[j - 1]) + 1u);
      v = std::min<unsigned>(v, at(j - 1) + (q_[j - 1] == ch ? 0u : 1u));
      if (transpose_ && j >= 2 && q_[j - 2] == ch) v = std::min<unsigned>(v, trans(j));
      next[j] = static_cast<char>(cap(v));
      if (transpose_ && j >= 2 && !ch.empty() && q_[j - 1] == ch) {
        next[w + j] = static_cast<char>(cap(at(j - 2) + 1u));
      }
    }
    if (prefix_ && static_cast<uint8_t>(next[n()]) <= max_) return sink(next[n()]);
    return next;
  }
  bool is_dead(const Row& row) const {
    return !is_sink(row) && std::all_of(row.begin(), row.end(),
                                        [&](char c) { return static_cast<uint8_t>(c) >= cap_; });
  }
  LevenshteinDistance distance(const Row& row) const {
    if (is_sink(row)) return {true, static_cast<uint8_t>(row[1])};
    const auto last = static_cast<uint8_t>(row[n()]);
    if (!prefix_ && last <= max_) return {true, last};
    uint8_t low = cap_;
    for (size_t j = 0; j <= n(); ++j) low = std::min(low, static_cast<uint8_t>(row[j]));
    return {false, low};
  }

 private:
  // Prefix mode: once the text is matched, every continuation is accepted. A short marker row
  // cannot be confused with a row of 2 (n + 1) values.
  static bool is_sink(const Row& row) { return row.size() == 2 && row[0] == 'S'; }
  static Row sink(char value) { return Row{'S', value}; }

  std::vector<std::string> q_;
  uint8_t max_;
  uint8_t cap_;
  bool transpose_;
  bool prefix_;
};

// Lays the character automaton out over bytes: multi-byte characters pass through intermediate
// states, kept apart only while the bytes can still spell a character of the text.
class ByteLayout {
 public:
  ByteLayout(const CharAutomaton& chars, std::vector<std::string> distinct)
      : chars_(chars), distinct_(std::move(distinct)) {
    for (const std::string& c : distinct_) {
      for (size_t k = 1; k < c.size(); ++k) spelled_prefixes_.insert({c.substr(0, k), 0});
    }
  }

  LevenshteinDfa build() {
    add_row();  // the dead state
    distances_[0] = {false, 0xFF};
    initial_ = state_of(chars_.initial());
    while (!pending_.empty()) {
      Pending p = std::move(pending_.back());
      pending_.pop_back();
      fill(p);
    }
    return LevenshteinDfa(std::move(transitions_), std::move(distances_), initial_);
  }

 private:
  struct Pending {
    uint32_t id;
    uint32_t char_state;      // index into rows_
    std::string partial;      // bytes of the character read so far
    bool spelled;             // partial may still spell a text character
    int remaining;            // continuation bytes still to read
    uint8_t lo, hi;           // range of the next continuation byte
  };

  uint32_t add_row() {
    transitions_.resize(transitions_.size() + 256, LevenshteinDfa::kDeadState);
    distances_.push_back({});
    return static_cast<uint32_t>(distances_.size() - 1);
  }

  uint32_t state_of(const CharAutomaton::Row& row) {
    if (chars_.is_dead(row)) return LevenshteinDfa::kDeadState;
    auto [it, fresh] = char_ids_.try_emplace(row, 0u);
    if (!fresh) return byte_ids_[it->second];
    it->second = static_cast<uint32_t>(rows_.size());
    rows_.push_back(row);
    const uint32_t id = add_row();
    byte_ids_.push_back(id);
    distances_[id] = chars_.distance(row);
    pending_.push_back({id, it->second, {}, false, 0, 0, 0});
    return id;
  }

  uint32_t char_step(uint32_t char_state, std::string_view ch) {
    auto known = std::find(distinct_.begin(), distinct_.end(), ch) != distinct_.end();
    return state_of(chars_.step(rows_[char_state], known ? ch : std::string_view()));
  }

  uint32_t intermediate(uint32_t char_state, std::string partial, bool spelled, int remaining,
                        uint8_t lo, uint8_t hi) {
    if (!spelled) partial.clear();
    auto key = std::make_tuple(char_state, partial, remaining, lo, hi);
    auto [it, fresh] = intermediates_.try_emplace(key, 0u);
    if (!fresh) return it->second;
    const uint32_t id = add_row();
    it->second = id;
    distances_[id] = distances_[byte_ids_[char_state]];
    distances_[id].exact = false;
    pending_.push_back({id, char_state, std::move(partial), spelled, remaining, lo, hi});
    return id;
  }

  void set(uint32_t id, unsigned byte, uint32_t target) {
    transitions_[static_cast<size_t>(id) * 256 + byte] = target;
  }

  void fill(const Pending& p) {
    if (p.remaining == 0) {
      for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        const Lead lead = lead_of(byte);
        if (lead.len == 1) {
          set(p.id, b, char_step(p.char_state, std::string(1, static_cast<char>(byte))));
        } else if (lead.len > 1) {
          std::string partial(1, static_cast<char>(byte));
          const bool spelled = spelled_prefixes_.count(partial) > 0;
          set(p.id, b, intermediate(p.char_state, partial, spelled, lead.len - 1, lead.lo,
                                    lead.hi));
        }
      }
      return;
    }
    for (unsigned b = p.lo; b <= p.hi; ++b) {
      std::string partial = p.partial;
      if (p.spelled) partial.push_back(static_cast<char>(b));
      if (p.remaining == 1) {
        set(p.id, b, char_step(p.char_state, p.spelled ? partial : std::string()));
      } else {
        const bool spelled = p.spelled && spelled_prefixes_.count(partial) > 0;
        set(p.id, b, intermediate(p.char_state, partial, spelled, p.remaining - 1, 0x80, 0xBF));
      }
    }
  }

  const CharAutomaton& chars_;
  std::vector<std::string> distinct_;
  std::map<std::string, int> spelled_prefixes_;
  std::unordered_map<CharAutomaton::Row, uint32_t> char_ids_;
  std::vector<CharAutomaton::Row> rows_;
  std::vector<uint32_t> byte_ids_;  // char state -> byte state
  std::map<std::tuple<uint32_t, std::string, int, uint8_t, uint8_t>, uint32_t> intermediates_;
  std::vector<Pending> pending_;
  std::vector<uint32_t> transitions_;
  std::vector<LevenshteinDistance> distances_;
  uint32_t initial_ = 0;
};

}  // namespace

LevenshteinDfa LevenshteinAutomatonBuilder::build(std::string_view text, bool prefix) const {
  std::vector<std::string> chars = split_chars(text);
  std::vector<std::string> distinct = chars;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  CharAutomaton automaton(std::move(chars), max_distance_, transposition_cost_one_, prefix);
  return ByteLayout(automaton, std::move(distinct)).build();
}

const LevenshteinAutomatonBuilder& fuzzy_builder(uint8_t distance, bool transposition_cost_one) {
  if (distance > 2) panic("assertion failed: distance < 3");
  static std::array<std::once_flag, 6> once;
  static std::array<std::unique_ptr<LevenshteinAutomatonBuilder>, 6> builders;
  const size_t slot = static_cast<size_t>(distance) * 2 + (transposition_cost_one ? 1 : 0);
  std::call_once(once[slot], [&] {
    builders[slot] =
        std::make_unique<LevenshteinAutomatonBuilder>(distance, transposition_cost_one);
  });
  return *builders[slot];
}

}  // namespace quernix
