#pragma once
// Writing one column: column index, values block, the 32-bit index length. The recorded values
// arrive as one list per row; the narrowest cardinality that holds them is chosen unless the
// caller asks for a wider one.

#include <cstdint>
#include <span>
#include <vector>

#include "quernix/columnar/column_index.h"
#include "quernix/columnar/compact_space.h"

namespace quernix::columnar {

// The index and flat value list of per-row values. `at_least` widens the cardinality (a
// column the writer saw as Multivalued stays so even if no row kept two values).
template <class T>
SerializableColumnIndex index_for_rows(const std::vector<std::vector<T>>& rows,
                                       Cardinality at_least, std::vector<T>& flat) {
  Cardinality c = at_least;
  for (const auto& r : rows) {
    if (r.size() > 1) c = Cardinality::Multivalued;
    else if (r.empty() && c == Cardinality::Full) c = Cardinality::Optional;
  }
  SerializableColumnIndex index;
  index.cardinality = c;
  index.num_rows = static_cast<uint32_t>(rows.size());
  flat.clear();
  if (c == Cardinality::Multivalued) index.start_offsets.push_back(0);
  for (uint32_t d = 0; d < rows.size(); ++d) {
    if (c == Cardinality::Optional && !rows[d].empty()) index.non_null_row_ids.push_back(d);
    flat.insert(flat.end(), rows[d].begin(), rows[d].end());
    if (c == Cardinality::Multivalued) index.start_offsets.push_back(static_cast<uint32_t>(flat.size()));
  }
  return index;
}

// Column index, the stored numbers, the index length.
IoResult<void> serialize_u64_column(const SerializableColumnIndex& index,
                                    std::span<const uint64_t> stored, std::vector<uint8_t>& out);
// Column index, the 128-bit values block, the index length.
IoResult<void> serialize_u128_column(const SerializableColumnIndex& index,
                                     std::span<const U128> values, std::vector<uint8_t>& out);

// A typed column from per-row values, through T's order-keeping map.
template <class T>
IoResult<void> serialize_typed_column(const std::vector<std::vector<T>>& rows,
                                      std::vector<uint8_t>& out,
                                      Cardinality at_least = Cardinality::Full) {
  std::vector<T> flat;
  SerializableColumnIndex index = index_for_rows(rows, at_least, flat);
  std::vector<uint64_t> stored;
  stored.reserve(flat.size());
  for (const T& v : flat) stored.push_back(MonotonicMap<T>::to_u64(v));
  return serialize_u64_column(index, stored, out);
}

}  // namespace quernix::columnar
