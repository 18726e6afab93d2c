#pragma once

// The stored document record of the doc store: VInt N, then N times (u32 LE field id, value).
// Decoding reads untrusted bytes: every failure is an error value, nesting is bounded and no
// count taken from the record reserves more memory than the remaining bytes could hold.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/common/vint.h"
#include "quernix/schema/value.h"

namespace quernix {

// Arrays and objects nested deeper than this are refused as corrupted.
inline constexpr std::size_t kMaxStoredDepth = 127;

template <class T>
using DeserializeResult = std::expected<T, DeserializeError>;

// A VInt that must end within 10 bytes and fit 64 bits; anything longer is damaged data.
IoResult<std::uint64_t> read_stored_vint(ByteSpan& cursor);
// A VInt length L, then up to L bytes (fewer when the record ends first), checked as UTF-8.
IoResult<std::string> read_len_prefixed_text(ByteSpan& cursor);

DeserializeResult<DocStoreValueType> read_value_type_code(ByteSpan& cursor);
DeserializeResult<OwnedValue> deserialize_value_binary(ByteSpan& cursor, DocStoreValueType type);

// Reads a whole record into a Document, in record order.
DeserializeResult<Document> read_stored_document(ByteSpan record);

// The writer side of the same layout. Arrays and objects carry their element counts; a
// pre-tokenized text is stored as its JSON text. A text, facet, object key or pre-tokenized
// text that is not valid UTF-8 is refused (InvalidInput), since the reader would refuse the
// record; on any failure `out` is left as it was.
IoResult<void> serialize_value_binary(std::vector<std::uint8_t>& out, ValueView value);
// A whole record of every value; a pre-tokenized text standing directly in the document is
// stored as its text only.
IoResult<void> serialize_stored_document(std::vector<std::uint8_t>& out, const Document& doc);
// The record the doc store keeps: only values of the schema's stored fields, in document order.
IoResult<void> serialize_stored_document(std::vector<std::uint8_t>& out, const Document& doc,
                                         const Schema& schema);

// What the vault's search results show of a field: the first stored value of the field when it
// is text, otherwise the empty text.
std::string first_text_value(const Document& doc, Field field);

}  // namespace quernix
