/*
 * Turns a new-to-old document table into a mapping readable in both directions.
 */
#include "quernix/indexer/doc_id_mapping.h"

#include <algorithm>

namespace quernix {

DocIdMapping DocIdMapping::from_new_to_old(std::vector<uint32_t> new_to_old) {
  DocIdMapping m;
  const uint32_t bound =
      new_to_old.empty() ? 0 : *std::max_element(new_to_old.begin(), new_to_old.end()) + 1;
  // {2, 0} gives bound 3 and {1, 0, 0}; the skipped old id 1 also reads 0.
  m.old_to_new_.assign(bound, 0);
  for (uint32_t n = 0; n < new_to_old.size(); ++n) m.old_to_new_[new_to_old[n]] = n;
  m.new_to_old_ = std::move(new_to_old);
  return m;
}

}  // namespace quernix
