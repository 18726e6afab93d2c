#pragma once
// The error of the vault's commits and history commands.

#include <expected>
#include <string>

namespace sorvel::core::git {
struct Failure;
}

namespace sorvel {

struct GitError {
  enum class Kind { Git, VaultNotOpen, Other, Lock, HistoryMismatch };
  Kind kind = Kind::Other;
  std::string detail;  // Git: the library's description; Other: the whole message

  static GitError git(std::string description) { return {Kind::Git, std::move(description)}; }
  static GitError other(std::string text) { return {Kind::Other, std::move(text)}; }
  static GitError vault_not_open() { return {Kind::VaultNotOpen, {}}; }
  static GitError lock() { return {Kind::Lock, {}}; }
  static GitError history_mismatch() { return {Kind::HistoryMismatch, {}}; }

  std::string message() const;
};

template <class T>
using GitResult = std::expected<T, GitError>;

// The last libgit2 failure of this thread as a Git error ("git error: ...; class=...; code=...").
GitError last_git_error(int code);
// A captured libgit2 failure as a Git error.
GitError git_error_of(const core::git::Failure& failure);

}  // namespace sorvel
