#pragma once
// A forward reader of sorted-string tables for the columnar files: key-range streams that count
// true ordinals and carry a sticky error, so a damaged block is never mistaken for the end. It
// scans the blocks from the start and does not consult the table's index; the tables it reads
// (one column's dictionary, one file's directory) are small.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quernix/common/error.h"
#include "quernix/common/owned_bytes.h"

namespace quernix::columnar {

struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

class SSTableLite {
 public:
  // Reads the 20-byte trailer; a short table, an index offset past the trailer, an unknown
  // version or a version-3 index shorter than its FST length are errors.
  static IoResult<SSTableLite> open(OwnedBytes table, bool with_ranges);
  uint64_t num_terms() const { return num_terms_; }

  class Streamer {
   public:
    // False at the end, past the upper bound, or on damage: then error() says which.
    bool advance();
    const std::vector<uint8_t>& key() const { return key_; }
    uint64_t term_ord() const { return ord_; }
    ByteRange value() const { return value_; }
    const std::optional<IoError>& error() const { return error_; }

   private:
    friend class SSTableLite;
    bool fail(std::string what);
    bool next_block();
    OwnedBytes data_;
    size_t pos_ = 0;
    bool with_ranges_ = false;
    std::vector<uint8_t> block_;
    size_t block_pos_ = 0;
    std::vector<uint64_t> offsets_;
    size_t key_index_ = 0;
    std::vector<uint8_t> key_;
    std::optional<std::vector<uint8_t>> prev_;
    uint64_t ord_ = 0;
    bool started_ = false;
    ByteRange value_;
    std::optional<std::vector<uint8_t>> lower_;  // included
    std::optional<std::vector<uint8_t>> upper_;  // excluded
    std::optional<IoError> error_;
    bool done_ = false;
  };
  // Keys in [lower, upper): lower included, upper excluded; none means unbounded.
  Streamer stream(std::optional<std::vector<uint8_t>> lower = std::nullopt,
                  std::optional<std::vector<uint8_t>> upper = std::nullopt) const;
  // The key of an ordinal, or none past the table.
  IoResult<std::optional<std::vector<uint8_t>>> ord_to_term(uint64_t ord) const;

 private:
  OwnedBytes data_;
  uint64_t num_terms_ = 0;
  bool with_ranges_ = false;
};

}  // namespace quernix::columnar
