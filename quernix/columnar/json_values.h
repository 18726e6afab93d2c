#pragma once
// The leaves of a JSON fast field's value, each recorded in the column named by its path (the
// field's name, then every key on the way down after a 0x01 separator).

#include <cstdint>

#include "quernix/columnar/columnar_writer.h"
#include "quernix/schema/schema.h"
#include "quernix/schema/value.h"
#include "quernix/tokenizer/tokenizer.h"

namespace quernix::columnar {

inline constexpr uint32_t kJsonDepthLimit = 20;

// Records every entry of one object under `path` (which holds the field's name, the expand-dots
// flag set as the field asks). Subtrees past the depth budget are skipped; facets, byte strings,
// IP addresses and pre-tokenized texts are refused with an error, values before them stay.
IoResult<void> record_json_obj_to_columnar_writer(uint32_t doc, const OwnedValue::Object& object,
                                                  uint32_t remaining_depth, JsonPathWriter& path,
                                                  ColumnarWriter& writer, TextAnalyzer* analyzer);
IoResult<void> record_json_value_to_columnar_writer(uint32_t doc, const OwnedValue& value,
                                                    uint32_t remaining_depth, JsonPathWriter& path,
                                                    ColumnarWriter& writer, TextAnalyzer* analyzer);

}  // namespace quernix::columnar
