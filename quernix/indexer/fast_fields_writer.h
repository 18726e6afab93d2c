#pragma once
// Turns the values of a segment's fast fields into the columns of its ".fast" file: one column
// per fast field, named after it (a JSON field: one per path and value type). Every fast column
// is declared when the writer is built, so it exists even when no document fills it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quernix/columnar/columnar_writer.h"
#include "quernix/common/error.h"
#include "quernix/directory/directory.h"
#include "quernix/schema/field_type.h"
#include "quernix/schema/schema.h"
#include "quernix/schema/value.h"
#include "quernix/tokenizer/tokenizer.h"

namespace quernix {

// The column type a fast field of this type is declared with; none for JSON fields, whose
// columns are named by path and typed by their values.
std::optional<columnar::ColumnType> fast_column_type(const FieldType& type);

class FastFieldsWriter {
 public:
  // InvalidArgument "Tokenizer \"name\" not found" for a fast tokenizer the registry lacks.
  static Result<FastFieldsWriter> from_schema(const Schema& schema, const TokenizerManager& fast_field_tokenizers);

  // Records every value of the document's fast fields under the next document id; a document
  // without fast values still takes an id. Values are expected to have passed
  // check_document_against_schema.
  Result<void> add_document(const Document& document);
  // One value (arrays element by element) of a field for a document; values of fields that are
  // not fast are ignored.
  Result<void> add_field_value(uint32_t doc, Field field, const OwnedValue& value);

  // The ".fast" file of num_docs() rows; with `old_to_new`, rows in the new document order.
  IoResult<void> serialize(WritePtr& output, const std::vector<uint32_t>* old_to_new) const;

  size_t mem_usage() const { return columnar_.mem_usage(); }
  uint32_t num_docs() const { return num_docs_; }
  const columnar::ColumnarWriter& columnar_writer() const { return columnar_; }

 private:
  FastFieldsWriter() = default;

  columnar::ColumnarWriter columnar_;
  std::vector<std::optional<std::string>> names_;         // by field id; set for fast fields
  std::vector<std::optional<TextAnalyzer>> tokenizers_;   // text and JSON fields with a fast tokenizer
  std::vector<DatePrecision> date_precisions_;
  std::vector<bool> expand_dots_;
  uint32_t num_docs_ = 0;
  JsonPathWriter json_path_;
};

// The timestamp cut toward zero to the precision.
int64_t truncate_timestamp(int64_t nanos, DatePrecision precision);

}  // namespace quernix
