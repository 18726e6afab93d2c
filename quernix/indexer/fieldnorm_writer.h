#pragma once
// Fieldnorms of a segment being written: one byte per document for each indexed field that keeps
// fieldnorms (the fieldnorm id of its token count, or of its number of values; 0 where the
// document lacks the field), written at finalisation as one section per field of ".fieldnorm".

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/indexer/doc_id_mapping.h"
#include "quernix/schema/schema.h"
#include "quernix/termdict/composite_file.h"

namespace quernix {

// Ids of the indexed fields whose options keep fieldnorms, increasing. Facet and JSON fields
// never qualify.
std::vector<Field> fields_with_fieldnorms(const Schema& schema);

// Writes sections of a ".fieldnorm" composite file, each field at most once.
class FieldNormsSerializer {
 public:
  explicit FieldNormsSerializer(CompositeFileWriter writer) : composite_(std::move(writer)) {}
  IoResult<void> serialize_field(Field field, std::span<const uint8_t> fieldnorm_ids);
  // The table of sections, then the file is terminated.
  IoResult<void> close();

 private:
  CompositeFileWriter composite_;
};

class FieldNormsWriter {
 public:
  static FieldNormsWriter for_schema(const Schema& schema);

  // Records the field's length in doc; documents come in increasing order and each field is
  // recorded at most once per document (a second record is a fault of the caller). Fields
  // without fieldnorms are ignored.
  void record(uint32_t doc, Field field, uint32_t fieldnorm);
  // Brings every field to exactly max_doc bytes, the missing documents getting id 0.
  void fill_up_to_max_doc(uint32_t max_doc);
  // One section per field with fieldnorms, in new document order when mapped; closes the file.
  IoResult<void> serialize(FieldNormsSerializer serializer, const DocIdMapping* mapping) const;
  // The capacities of the byte vectors.
  size_t mem_usage() const;
  // The ids recorded so far for a field, or nothing for a field without fieldnorms.
  std::optional<std::span<const uint8_t>> fieldnorm_ids(Field field) const;

 private:
  std::vector<std::optional<std::vector<uint8_t>>> fieldnorms_;  // by field id
};

}  // namespace quernix
