/*
 * Checks which tokenizer each field receives by running the same text through the returned
 * analyzers, then checks the error for a name that is not registered.
 */
#include "quernix/indexer/text_analyzers.h"

#include <gtest/gtest.h>

namespace quernix {
namespace {

// Runs the whole stream and keeps only the token texts, which is enough to tell the two analyzers
// apart.
std::vector<std::string> tokens(TextAnalyzer& a, std::string_view text) {
  std::vector<std::string> out;
  auto stream = a.token_stream(text);
  stream->process([&](const Token& t) { out.push_back(t.text); });
  return out;
}

TEST(TextAnalyzersForSchema, FieldTokenizerOrDefault) {
  SchemaBuilder b;
  TextOptions stemmed;
  stemmed.indexing = TextFieldIndexing{RecordOption::Position, true, "en_stem"};
  b.add_field({"body", FieldType::str(stemmed)});
  b.add_field({"count", FieldType::u64(NumericOptions{true, false, false, false, false})});
  const Schema schema = std::move(b).build();

  auto analyzers = text_analyzers_for_schema(schema, TokenizerManager::make_default());
  ASSERT_TRUE(analyzers);
  ASSERT_EQ(analyzers->size(), 2u);
  // The stemmer cuts both words, whereas the number field's default analyzer below only lowercases
  // them.
  EXPECT_EQ(tokens((*analyzers)[0], "Running dogs"), (std::vector<std::string>{"run", "dog"}));
  EXPECT_EQ(tokens((*analyzers)[1], "Running dogs"), (std::vector<std::string>{"running", "dogs"}));

  // With only "en_stem" registered, the text field succeeds and the lookup fails at the number
  // field, which the message must name.
  TokenizerManager without_default;
  without_default.register_analyzer("en_stem", TextAnalyzer::en_stem());
  auto missing = text_analyzers_for_schema(schema, without_default);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, QuernixError::Kind::SchemaError);
  EXPECT_EQ(missing.error().text, "Error getting tokenizer for field: count");
}

}  // namespace
}  // namespace quernix
