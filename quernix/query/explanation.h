#pragma once
// How a score was computed: a tree of described values that the weights' explain builds and
// hands to the caller; the engine never renders it.

#include <optional>
#include <string>
#include <vector>

#include "quernix/query/doc_set.h"

namespace quernix {

struct Explanation {
  std::string description;
  std::optional<std::vector<Explanation>> details;  // absent until the first child
  std::optional<std::vector<std::string>> context;  // absent until the first text
  Score value = 0.0f;

  Explanation() = default;
  Explanation(std::string d, Score v) : description(std::move(d)), value(v) {}
  void add_detail(Explanation child);
  void add_const(std::string d, Score v) { add_detail(Explanation(std::move(d), v)); }
  void add_context(std::string text);
};

}  // namespace quernix
