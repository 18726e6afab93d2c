/*
 * Appends child explanations and context texts, creating each optional list on first use.
 */
#include "quernix/query/explanation.h"

namespace quernix {

void Explanation::add_detail(Explanation child) {
  if (!details) details.emplace();
  details->push_back(std::move(child));
}

void Explanation::add_context(std::string text) {
  if (!context) context.emplace();
  context->push_back(std::move(text));
}

}  // namespace quernix
