#pragma once
// For tests: the page-like schema of the vault's index in small, an id kept whole and a body
// with positions, both stored; one page of it; and an index opened through a test's directory.

#include <memory>
#include <string>

#include "quernix/directory/managed_directory.h"
#include "quernix/index/index.h"
#include "quernix/schema/schema.h"
#include "quernix/schema/value.h"

namespace quernix::testing {

inline Schema page_schema() {
  SchemaBuilder b;
  b.add_field({"id", FieldType::str({TextFieldIndexing{RecordOption::Basic, false, "raw"}, true, {}, false})});
  b.add_field({"body", FieldType::str({TextFieldIndexing{RecordOption::Position, true, "default"}, true, {}, false})});
  return std::move(b).build();
}

inline Document page(const std::string& id, const std::string& body) {
  Document d;
  d.add(0, OwnedValue::str(id));
  d.add(1, OwnedValue::str(body));
  return d;
}

// The index whose folder the directory reaches (a recording or fault-injecting one over it).
inline Result<Index> open_index_through(std::unique_ptr<Directory> directory) {
  auto managed = ManagedDirectory::wrap(std::move(directory));
  if (!managed) return std::unexpected(managed.error());
  SegmentMetaInventory inventory;
  auto meta = load_metas(*managed, inventory);
  if (!meta) return std::unexpected(meta.error());
  return Index::create_from_metas(std::move(*managed), *meta, inventory);
}

}  // namespace quernix::testing
