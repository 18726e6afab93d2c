#pragma once
// One end of a range: a value included, a value excluded, or no limit. Term streams, range
// queries and the query parser's ranges share it.

#include <utility>

namespace quernix {

template <class T>
struct Bound {
  enum class Kind { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  T value{};

  static Bound included(T v) { return {Kind::Included, std::move(v)}; }
  static Bound excluded(T v) { return {Kind::Excluded, std::move(v)}; }
  static Bound unbounded() { return {}; }
  bool is_unbounded() const { return kind == Kind::Unbounded; }
  // The same kind over f(value).
  template <class F>
  auto map(F f) const -> Bound<decltype(f(value))> {
    using U = decltype(f(value));
    if (kind == Kind::Unbounded) return Bound<U>::unbounded();
    return Bound<U>{static_cast<typename Bound<U>::Kind>(kind), f(value)};
  }
  bool operator==(const Bound&) const = default;
};

}  // namespace quernix
