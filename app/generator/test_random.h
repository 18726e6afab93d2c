#pragma once
// Random sources for the generator tests: a seeded one, so that the statistical tests judge
// the samplers (not the operating system) and never flake, and one that fails after a number
// of draws.

#include <cstdint>
#include <cmath>
#include <random>

#include "app/generator/random_source.h"

namespace sorvel::testing {

class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(std::uint64_t seed) : engine_(seed) {}
  bool fill(std::span<std::uint8_t> out) override {
    ++requests;
    for (auto& b : out) b = static_cast<std::uint8_t>(engine_() >> 56);
    return true;
  }
  std::uint64_t requests = 0;

 private:
  std::mt19937_64 engine_;
};

class FailingRandom final : public RandomSource {
 public:
  explicit FailingRandom(int good_draws = 0) : left_(good_draws) {}
  bool fill(std::span<std::uint8_t> out) override {
    if (left_-- <= 0) return false;
    for (auto& b : out) b = 0;
    return true;
  }

 private:
  int left_;
};

// The chi-square value that a uniform sample exceeds with the probability that a standard
// normal value exceeds `z`, for `df` degrees of freedom (Wilson–Hilferty).
inline double chi_square_critical(double df, double z) {
  const double a = 2.0 / (9.0 * df);
  const double t = 1.0 - a + z * std::sqrt(a);
  return df * t * t * t;
}

// Exceeded with probability 0.001.
inline double chi_square_critical_0001(double df) { return chi_square_critical(df, 3.090232306167813); }
// Exceeded with probability one in a million: for a source that is not seeded, where many
// checks in one run must not fail by chance.
inline double chi_square_critical_1e6(double df) { return chi_square_critical(df, 4.753424308822899); }

template <class Counts>
double chi_square(const Counts& counts, double expected) {
  double x = 0;
  for (auto c : counts) x += (static_cast<double>(c) - expected) * (static_cast<double>(c) - expected) / expected;
  return x;
}

}  // namespace sorvel::testing
