#pragma once
// The errors of the vault search service, shown through their display texts.

#include <expected>
#include <string>

namespace sorvel {

struct SearchError {
  enum class Kind { Index, QueryParse, Io, VaultNotOpen, Lock };
  Kind kind;
  std::string detail;  // the message of Index, QueryParse and Io
  // Set by the opening when the index files themselves are damaged, so that rebuilding them
  // from the pages is the cure.
  bool damaged = false;

  static SearchError index(std::string m) { return {Kind::Index, std::move(m)}; }
  static SearchError query_parse(std::string m) { return {Kind::QueryParse, std::move(m)}; }
  static SearchError io(std::string m) { return {Kind::Io, std::move(m)}; }
  static SearchError vault_not_open() { return {Kind::VaultNotOpen, {}}; }
  static SearchError lock() { return {Kind::Lock, {}}; }
  // "index error: {}", "query parse error: {}", "I/O error: {}", "vault not open",
  // "internal lock error".
  std::string message() const;
};

template <class T>
using SearchResult = std::expected<T, SearchError>;

}  // namespace sorvel
