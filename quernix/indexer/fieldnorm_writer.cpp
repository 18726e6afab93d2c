/*
 * Gathers one byte per document for every qualifying field in memory, then writes each field's
 * bytes as a section. for_schema decides which fields get a vector, and the other methods skip
 * fields whose slot is empty. Callers record documents, pad with fill_up_to_max_doc, then
 * serialize; a mapped serialize indexes by old document id, so it needs the padding first.
 */
#include "quernix/indexer/fieldnorm_writer.h"

#include "quernix/common/fieldnorm.h"

namespace quernix {

namespace {

bool keeps_fieldnorms(const FieldType& type) {
  switch (type.kind()) {
    case FieldTypeKind::Str: {
      const auto& indexing = type.text_options()->indexing;
      return indexing && indexing->fieldnorms;
    }
    case FieldTypeKind::U64:
    case FieldTypeKind::I64:
    case FieldTypeKind::F64:
    case FieldTypeKind::Bool: {
      const NumericOptions* o = type.numeric_options();
      return o->indexed && o->fieldnorms;
    }
    case FieldTypeKind::Date: return type.date_options()->indexed && type.date_options()->fieldnorms;
    case FieldTypeKind::Bytes:
      return type.bytes_options()->indexed && type.bytes_options()->fieldnorms;
    case FieldTypeKind::IpAddr:
      return type.ip_addr_options()->indexed && type.ip_addr_options()->fieldnorms;
    case FieldTypeKind::Facet:
    case FieldTypeKind::JsonObject: return false;
  }
  return false;
}

}  // namespace

std::vector<Field> fields_with_fieldnorms(const Schema& schema) {
  std::vector<Field> out;
  for (Field f = 0; f < schema.num_fields(); ++f) {
    if (keeps_fieldnorms(schema.field_entry(f).field_type)) out.push_back(f);
  }
  return out;
}

IoResult<void> FieldNormsSerializer::serialize_field(Field field,
                                                     std::span<const uint8_t> fieldnorm_ids) {
  return composite_.announce_field(field).write_all(fieldnorm_ids);
}

IoResult<void> FieldNormsSerializer::close() { return composite_.close(); }

FieldNormsWriter FieldNormsWriter::for_schema(const Schema& schema) {
  FieldNormsWriter w;
  w.fieldnorms_.resize(schema.num_fields());
  for (Field f : fields_with_fieldnorms(schema)) {
    // An engaged but empty vector marks the field as kept, so it gets a section even if nothing is
    // ever recorded.
    w.fieldnorms_[f].emplace();
    w.fieldnorms_[f]->reserve(1000);
  }
  return w;
}

void FieldNormsWriter::record(uint32_t doc, Field field, uint32_t fieldnorm) {
  if (field >= fieldnorms_.size() || !fieldnorms_[field]) return;
  std::vector<uint8_t>& ids = *fieldnorms_[field];
  // The size is one past the last recorded document, so an earlier document is refused as well as
  // a repeated one. Without this check the resize below would cut off recorded bytes.
  if (ids.size() > doc) panic("Cannot register a given fieldnorm twice");
  // Pads skipped documents: with 3 bytes held and doc 5, zeros go in for 3 and 4, and the new id
  // lands at index 5.
  ids.resize(doc, 0);
  ids.push_back(fieldnorm_to_id(fieldnorm));
}

void FieldNormsWriter::fill_up_to_max_doc(uint32_t max_doc) {
  for (auto& ids : fieldnorms_) {
    if (ids) ids->resize(max_doc, 0);
  }
}

IoResult<void> FieldNormsWriter::serialize(FieldNormsSerializer serializer,
                                           const DocIdMapping* mapping) const {
  std::vector<uint8_t> remapped;
  for (Field f = 0; f < fieldnorms_.size(); ++f) {
    if (!fieldnorms_[f]) continue;
    std::span<const uint8_t> ids = *fieldnorms_[f];
    if (mapping) {
      remapped.clear();
      // Walks documents in new order: ids {1, 2, 3} with new_to_old {2, 1, 0} become {3, 2, 1}.
      for (uint32_t old_doc : mapping->new_to_old_table()) remapped.push_back(ids[old_doc]);
      ids = remapped;
    }
    // The first failed write ends the loop, leaving the composite file unclosed.
    if (auto r = serializer.serialize_field(f, ids); !r) return r;
  }
  return serializer.close();
}

size_t FieldNormsWriter::mem_usage() const {
  size_t total = 0;
  for (const auto& ids : fieldnorms_) {
    if (ids) total += ids->capacity();
  }
  return total;
}

std::optional<std::span<const uint8_t>> FieldNormsWriter::fieldnorm_ids(Field field) const {
  if (field >= fieldnorms_.size() || !fieldnorms_[field]) return std::nullopt;
  // The span views the live vector, so a later record or fill may invalidate it.
  return std::span<const uint8_t>(*fieldnorms_[field]);
}

}  // namespace quernix
