#pragma once

// The schema check of a document before any of it is indexed. Every value the segment writer
// would refuse, and every value its fast-field or JSON recording cannot take, is refused here
// with a SchemaError, so a bad document fails its caller instead of the indexing worker.

#include "quernix/common/error.h"
#include "quernix/schema/schema.h"
#include "quernix/schema/value.h"

namespace quernix {

// Positions of pre-tokenized tokens must stay below this bound (positions are 32-bit and
// the position recorder stores position + 1).
inline constexpr std::uint64_t kMaxTokenPosition = std::uint64_t{1} << 31;

// Refuses, as QuernixError::SchemaError:
// - a field id outside the schema;
// - in an indexed field other than text, a value not of the field's kind (arrays, objects and
//   nulls included): "Expected a {type} for field {name}";
// - in a fast field, a value (or array element, at any depth) of another kind than the field's,
//   with the same text; nulls are allowed;
// - inside the object of an indexed or fast JSON field, a facet, byte string, IP address or
//   pre-tokenized value, and in a fast JSON field a key holding a 0 byte;
// - in an indexed text field, pre-tokenized token positions that decrease within a value or
//   reach 2^31 over the field's values in the document;
// - in a stored field, a text (facet, object key, pre-tokenized text or token) that is not
//   valid UTF-8, which the doc store refuses.
Result<void> check_document_against_schema(const Schema& schema, const Document& document);

// SchemaError "Expected a {type} for field {name}" for a value of another kind than the field's.
QuernixError expected_kind_error(const FieldEntry& entry);

}  // namespace quernix
