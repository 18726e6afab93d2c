#pragma once
// The error of the bundle operations (writer, application, merge, checkout).

#include <expected>
#include <string>

namespace sorvel::core {

struct BundleError {
  enum class Kind { Git, Io, Invalid };
  Kind kind = Kind::Invalid;
  std::string detail;  // Git: the library's message; Io: the system's; Invalid: the text

  static BundleError invalid(std::string text) { return {Kind::Invalid, std::move(text)}; }
  static BundleError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static BundleError git(std::string text) { return {Kind::Git, std::move(text)}; }
  // The last libgit2 failure of this thread.
  static BundleError last_git(int code);

  std::string message() const { return detail; }
};

template <class T>
using BundleResult = std::expected<T, BundleError>;

}  // namespace sorvel::core
