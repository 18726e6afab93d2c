#pragma once
// Streaming construction of an FST from keys in strictly increasing order. Only the path of the
// last key is kept; finished nodes are written at once, after a lookup in a fixed-size registry
// (10,000 buckets of 2 cells, least recently used first out) that shares equal suffixes.
// Written nodes never change, so a caller may take the pending bytes out as they come (a term
// dictionary streams them into its file) or leave them all for finish.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quernix/fst/fst.h"

namespace quernix {

struct FstBuilderNode {
  bool is_final = false;
  uint64_t final_output = 0;
  std::vector<FstTransition> trans;
  bool operator==(const FstBuilderNode& o) const {
    if (is_final != o.is_final || final_output != o.final_output || trans.size() != o.trans.size())
      return false;
    for (size_t i = 0; i < trans.size(); ++i) {
      if (trans[i].input != o.trans[i].input || trans[i].output != o.trans[i].output ||
          trans[i].target != o.trans[i].target)
        return false;
    }
    return true;
  }
};

class FstRegistry {
 public:
  explicit FstRegistry(size_t buckets = 10'000, size_t cells_per_bucket = 2);
  // The address of an equal node compiled earlier, or the cell that is to receive the new
  // node's address (nothing when the registry has no bucket).
  struct Lookup {
    std::optional<uint64_t> found;
    size_t cell = 0;
    bool rejected = false;
  };
  Lookup find(const FstBuilderNode& node);
  void set_address(size_t cell, uint64_t address) {
    cells_[cell / per_bucket_][cell % per_bucket_].address = address;
  }

 private:
  struct Cell {
    FstBuilderNode node;
    // The node's hash: a cell of another node is passed over without reading its transitions,
    // which lie elsewhere in memory.
    uint64_t hash = 0;
    uint64_t address = kFstNoneAddress;
  };
  size_t buckets_;
  size_t per_bucket_;
  // A bucket's cells are made on its first use: an FST of a few terms touches few of them.
  std::vector<std::unique_ptr<Cell[]>> cells_;
};

class FstBuilder {
 public:
  FstBuilder();
  FstBuilder(const FstBuilder&) = delete;
  FstBuilder& operator=(const FstBuilder&) = delete;

  // Fails with the duplicate-key or out-of-order-key error.
  FstResult<void> insert(std::span<const uint8_t> key, uint64_t output);
  FstResult<void> insert(std::string_view key, uint64_t output) {
    return insert(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()), output);
  }
  // Writes what is left and the trailer; returns the bytes not yet taken (the whole FST when
  // nothing was taken).
  std::vector<uint8_t> finish();
  // Bytes produced so far, taken or not.
  uint64_t bytes_written() const { return taken_ + out_.size(); }
  // The bytes produced since the last clear_pending.
  std::span<const uint8_t> pending() const { return out_; }
  void clear_pending() {
    taken_ += out_.size();
    out_.clear();
  }

 private:
  struct Unfinished {
    FstBuilderNode node;
    std::optional<std::pair<uint8_t, uint64_t>> last;  // pending transition (input, output)
  };
  void compile_from(size_t istate);
  uint64_t compile_node(const FstBuilderNode& node);
  void write_node(const FstBuilderNode& node, uint64_t start);
  size_t find_common_prefix_and_set_output(std::span<const uint8_t> key, uint64_t& out);
  void add_suffix(std::span<const uint8_t> bytes, uint64_t out);

  std::vector<uint8_t> out_;
  uint64_t taken_ = 0;  // bytes handed out through pending()
  std::vector<Unfinished> stack_;
  FstRegistry registry_;
  uint64_t last_address_ = kFstNoneAddress;
  std::optional<std::vector<uint8_t>> last_key_;
  uint64_t len_ = 0;
};

}  // namespace quernix
