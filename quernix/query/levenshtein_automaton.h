#pragma once
// Deterministic automata over UTF-8 bytes that accept the strings within a small edit distance
// of a text, counted in Unicode characters (insert, delete, substitute; optionally swapping two
// adjacent characters as one edit). Built by our own construction: the states are the capped
// rows of the edit-distance table, so no external tables are needed.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quernix/fst/fst.h"

namespace quernix {

// A state's distance to the text: exact when the bytes read so far are accepted, otherwise a
// lower bound for any continuation.
struct LevenshteinDistance {
  bool exact = false;
  uint8_t value = 0;
  bool operator==(const LevenshteinDistance&) const = default;
};

class LevenshteinDfa {
 public:
  // State 0 is dead: nothing leads out of it to an accepting state.
  static constexpr uint32_t kDeadState = 0;

  LevenshteinDfa(std::vector<uint32_t> transitions, std::vector<LevenshteinDistance> distances,
                 uint32_t initial)
      : transitions_(std::move(transitions)), distances_(std::move(distances)), initial_(initial) {}

  uint32_t initial_state() const { return initial_; }
  uint32_t transition(uint32_t state, uint8_t byte) const {
    return transitions_[static_cast<size_t>(state) * 256 + byte];
  }
  LevenshteinDistance distance(uint32_t state) const { return distances_[state]; }
  size_t num_states() const { return distances_.size(); }
  // The distance of the state reached by the bytes.
  LevenshteinDistance eval(std::span<const uint8_t> bytes) const;

 private:
  std::vector<uint32_t> transitions_;  // 256 next states per state
  std::vector<LevenshteinDistance> distances_;
  uint32_t initial_ = 0;
};

class LevenshteinAutomatonBuilder {
 public:
  LevenshteinAutomatonBuilder(uint8_t max_distance, bool transposition_cost_one)
      : max_distance_(max_distance), transposition_cost_one_(transposition_cost_one) {}

  // text must be valid UTF-8. Accepts the strings within the distance of text.
  LevenshteinDfa build_dfa(std::string_view text) const { return build(text, false); }
  // Accepts the strings that have a prefix within the distance of text.
  LevenshteinDfa build_prefix_dfa(std::string_view text) const { return build(text, true); }

 private:
  LevenshteinDfa build(std::string_view text, bool prefix) const;
  uint8_t max_distance_;
  bool transposition_cost_one_;
};

// The builder of a (distance, transposition) pair, made once per process; distance <= 2.
const LevenshteinAutomatonBuilder& fuzzy_builder(uint8_t distance, bool transposition_cost_one);

// The term-stream view of a shared automaton.
class LevenshteinDfaAutomaton final : public FstAutomaton {
 public:
  explicit LevenshteinDfaAutomaton(std::shared_ptr<const LevenshteinDfa> dfa)
      : dfa_(std::move(dfa)) {}
  uint64_t start() const override { return dfa_->initial_state(); }
  bool is_match(uint64_t state) const override {
    return dfa_->distance(static_cast<uint32_t>(state)).exact;
  }
  bool can_match(uint64_t state) const override { return state != LevenshteinDfa::kDeadState; }
  uint64_t accept(uint64_t state, uint8_t byte) const override {
    return dfa_->transition(static_cast<uint32_t>(state), byte);
  }

 private:
  std::shared_ptr<const LevenshteinDfa> dfa_;
};

}  // namespace quernix
