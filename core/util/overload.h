#pragma once
// One visitor out of several lambdas, for std::visit over a variant of commands or values.

namespace sorvel::core {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace sorvel::core
