#pragma once
// The analyzers of a new segment writer: one per schema field, by field id.

#include <vector>

#include "quernix/common/error.h"
#include "quernix/schema/schema.h"
#include "quernix/tokenizer/tokenizer.h"

namespace quernix {

// The tokenizer of an indexed text or JSON field's options, "default" for every other field,
// looked up in the text registry. SchemaError "Error getting tokenizer for field: {name}" for
// the first name that is not registered.
Result<std::vector<TextAnalyzer>> text_analyzers_for_schema(const Schema& schema,
                                                            const TokenizerManager& tokenizers);

}  // namespace quernix
