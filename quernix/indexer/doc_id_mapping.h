#pragma once
// The document order of a segment of an index sorted by a field: for each new document id its
// old id (the order of insertion), and the inverse table. Postings, fieldnorms, fast fields and
// the doc store of such a segment are written in the new order.

#include <cstdint>
#include <vector>

namespace quernix {

class DocIdMapping {
 public:
  // new_to_old must hold each old id at most once.
  static DocIdMapping from_new_to_old(std::vector<uint32_t> new_to_old);

  uint32_t old_to_new(uint32_t old_doc) const { return old_to_new_[old_doc]; }
  uint32_t new_to_old(uint32_t new_doc) const { return new_to_old_[new_doc]; }
  const std::vector<uint32_t>& new_to_old_table() const { return new_to_old_; }
  const std::vector<uint32_t>& old_to_new_table() const { return old_to_new_; }
  uint32_t num_new_docs() const { return static_cast<uint32_t>(new_to_old_.size()); }
  // Old ids are below this bound: the largest old id plus one.
  uint32_t num_old_docs() const { return static_cast<uint32_t>(old_to_new_.size()); }

 private:
  std::vector<uint32_t> new_to_old_;
  std::vector<uint32_t> old_to_new_;
};

}  // namespace quernix
