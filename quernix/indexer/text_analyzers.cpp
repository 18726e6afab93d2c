/*
 * Visits the schema's fields in id order and collects one analyzer for each, stopping at the first
 * failed lookup.
 */
#include "quernix/indexer/text_analyzers.h"

namespace quernix {

Result<std::vector<TextAnalyzer>> text_analyzers_for_schema(const Schema& schema,
                                                            const TokenizerManager& tokenizers) {
  std::vector<TextAnalyzer> out;
  out.reserve(schema.num_fields());
  for (const FieldEntry& entry : schema.fields()) {
    const TextFieldIndexing* indexing = entry.field_type.text_indexing();
    // Fields without text indexing ask for "default" too, so it must be registered even if no text
    // field names it.
    auto analyzer = tokenizers.get(indexing ? std::string_view(indexing->tokenizer) : "default");
    if (!analyzer) {
      return std::unexpected(QuernixError::with_text(
          QuernixError::Kind::SchemaError, "Error getting tokenizer for field: " + entry.name));
    }
    out.push_back(std::move(*analyzer));
  }
  return out;
}

}  // namespace quernix
