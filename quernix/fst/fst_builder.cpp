/*
 * Keeps the path of the latest key as a stack of open nodes and turns nodes into bytes once no
 * later key can reach them. Each insert first settles outputs along the prefix it shares with the
 * path, then compiles what lies below that prefix, then pushes the rest of the key. Compiling runs
 * from the deepest node up, since a parent stores its child's address, and the registry replaces a
 * repeated node by the address already written.
 */
#include "quernix/fst/fst_builder.h"

#include <algorithm>

#include "quernix/common/vint.h"

namespace quernix {

namespace {

// Zero still takes one byte; 255 takes 1 and 256 takes 2. The loop stops at 8 because a shift by
// 64 bits would be undefined.
uint8_t pack_size(uint64_t n) {
  uint8_t size = 1;
  while (size < 8 && n >= (uint64_t{1} << (8 * size))) ++size;
  return size;
}

// Code 0 means the byte is not in the table and must be written out in full. The 63 codes fit the
// six low bits of a state byte.
uint8_t common_input_code(uint8_t b) {
  size_t pos = kFstCommonInputs.find(static_cast<char>(b));
  return pos == std::string_view::npos ? 0 : static_cast<uint8_t>(pos + 1);
}

void pack_in(std::vector<uint8_t>& out, uint64_t n, uint8_t size) {
  if (!(pack_size(n) <= size && size <= 8)) {
    panic("assertion failed: pack_size(n as u64) <= nbytes && nbytes <= 8");
  }
  for (uint8_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
}

// Targets are stored as distances back from the node's first byte. A written child ends below
// start, so a real distance is at least 1 and 0 is free to mean the empty final node.
uint64_t delta_of(uint64_t start, uint64_t target) {
  return target == kFstEmptyAddress ? 0 : start - target;
}

}  // namespace

// No cells per bucket also means no buckets, so find rejects early instead of dividing by zero.
FstRegistry::FstRegistry(size_t buckets, size_t cells_per_bucket)
    : buckets_(cells_per_bucket == 0 ? 0 : buckets), per_bucket_(cells_per_bucket), cells_(buckets_) {}

// Each bucket is kept in order of use. A hit moves to the front; a miss overwrites the last cell
// and moves it there, which is the cell set_address must then fill. Eviction only loses sharing:
// an equal node is simply written again.
FstRegistry::Lookup FstRegistry::find(const FstBuilderNode& node) {
  if (buckets_ == 0) return {std::nullopt, 0, true};
  uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 0x100000001b3ull; };
  mix(node.is_final ? 1 : 0);
  mix(node.final_output);
  for (const auto& t : node.trans) {
    mix(t.input);
    mix(t.output);
    mix(t.target);
  }
  const size_t bucket = h % buckets_;
  const size_t first = bucket * per_bucket_;
  if (!cells_[bucket]) cells_[bucket] = std::make_unique<Cell[]>(per_bucket_);
  Cell* begin = cells_[bucket].get();
  for (size_t j = 0; j < per_bucket_; ++j) {
    Cell& c = begin[j];
    // An unused cell holds a default node, so the address test must rule it out before it can
    // count as equal.
    if (c.address != kFstNoneAddress && c.hash == h && c.node == node) {
      std::rotate(begin, begin + j, begin + j + 1);
      return {begin[0].address, first, false};
    }
  }
  Cell& last = begin[per_bucket_ - 1];
  last.node = node;
  last.hash = h;
  last.address = kFstNoneAddress;
  std::rotate(begin, begin + per_bucket_ - 1, begin + per_bucket_);
  return {std::nullopt, first, false};
}

FstBuilder::FstBuilder() {
  append_u64_le(kFstVersion, out_);
  append_u64_le(0, out_);
  stack_.reserve(64);
  stack_.push_back(Unfinished{});
}

FstResult<void> FstBuilder::insert(std::span<const uint8_t> key, uint64_t output) {
  if (last_key_) {
    std::span<const uint8_t> prev(*last_key_);
    int cmp = std::lexicographical_compare_three_way(key.begin(), key.end(), prev.begin(),
                                                     prev.end()) < 0
                  ? -1
                  : (std::equal(key.begin(), key.end(), prev.begin(), prev.end()) ? 0 : 1);
    // Both errors return before anything changes, so the previous key still stands for the next
    // insert.
    if (cmp == 0) return std::unexpected(FstError::duplicate_key(key));
    if (cmp < 0) return std::unexpected(FstError::out_of_order(prev, key));
    last_key_->assign(key.begin(), key.end());
  } else {
    last_key_.emplace(key.begin(), key.end());
  }
  // The empty key sorts before every other, so it can only come first; it marks the root itself
  // and the count is 1.
  if (key.empty()) {
    len_ = 1;
    stack_[0].node.is_final = true;
    stack_[0].node.final_output = output;
    return {};
  }
  // Lowers output by what the shared path already carries, and must run before compile_from
  // freezes nodes. With "ab" at 5, adding "ac" at 3 leaves 3 on 'a', moves 2 down to 'b' and gives
  // 'c' 0.
  size_t prefix = find_common_prefix_and_set_output(key, output);
  len_ += 1;
  compile_from(prefix);
  add_suffix(key.subspan(prefix), output);
  return {};
}

size_t FstBuilder::find_common_prefix_and_set_output(std::span<const uint8_t> key,
                                                     uint64_t& out) {
  size_t i = 0;
  for (; i < key.size(); ++i) {
    if (i >= stack_.size()) break;
    auto& last = stack_[i].last;
    if (!last || last->first != key[i]) break;
    uint64_t common = std::min(last->second, out);
    uint64_t extra = last->second - common;
    last->second = common;
    out -= common;
    // The surplus goes to every way on from the next node, including ending there, so older keys
    // keep their sums.
    if (extra > 0) {
      Unfinished& next = stack_[i + 1];
      if (next.node.is_final) next.node.final_output += extra;
      for (auto& t : next.node.trans) t.output += extra;
      if (next.last) next.last->second += extra;
    }
  }
  return i;
}

void FstBuilder::add_suffix(std::span<const uint8_t> bytes, uint64_t out) {
  if (bytes.empty()) return;
  if (stack_.back().last) panic("assertion failed: self.stack[last].last.is_none()");
  // All the remaining output sits on the first new transition; the later ones carry 0.
  stack_.back().last = std::pair(bytes[0], out);
  for (size_t i = 1; i < bytes.size(); ++i) {
    Unfinished u;
    u.last = std::pair(bytes[i], uint64_t{0});
    stack_.push_back(std::move(u));
  }
  Unfinished final_node;
  final_node.node.is_final = true;
  stack_.push_back(std::move(final_node));
}

// Leaves istate + 1 nodes open. Each compiled address completes the pending transition of the node
// above; if nothing is popped, the new key extends the previous one and no transition is pending.
void FstBuilder::compile_from(size_t istate) {
  uint64_t addr = kFstNoneAddress;
  while (istate + 1 < stack_.size()) {
    Unfinished top = std::move(stack_.back());
    stack_.pop_back();
    if (addr == kFstNoneAddress) {
      if (top.last) panic("assertion failed: unfinished.last.is_none()");
    } else if (top.last) {
      top.node.trans.push_back({top.last->first, top.last->second, addr});
      top.last.reset();
    }
    addr = compile_node(top.node);
  }
  if (addr != kFstNoneAddress) {
    auto& top = stack_.back();
    if (top.last) {
      top.node.trans.push_back({top.last->first, top.last->second, addr});
      top.last.reset();
    }
  }
}

uint64_t FstBuilder::compile_node(const FstBuilderNode& node) {
  if (node.is_final && node.trans.empty() && node.final_output == 0) return kFstEmptyAddress;
  FstRegistry::Lookup lookup = registry_.find(node);
  if (lookup.found) return *lookup.found;
  write_node(node, bytes_written());
  // bytes_written includes bytes already taken, so addresses stay right after clear_pending.
  last_address_ = bytes_written() - 1;
  if (!lookup.rejected) registry_.set_address(lookup.cell, last_address_);
  return last_address_;
}

void FstBuilder::write_node(const FstBuilderNode& node, uint64_t start) {
  if (node.trans.size() > 256) panic("assertion failed: node.trans.len() <= 256");
  if (!node.is_final && node.trans.size() == 1) {
    const FstTransition& t = node.trans[0];
    uint8_t code = common_input_code(t.input);
    // The child ends right below this node, so its address need not be stored.
    if (t.output == 0 && t.target == last_address_) {
      if (code == 0) out_.push_back(t.input);
      out_.push_back(static_cast<uint8_t>(0xC0 | code));
      return;
    }
    uint8_t osize = t.output == 0 ? 0 : pack_size(t.output);
    if (osize) pack_in(out_, t.output, osize);
    uint64_t delta = delta_of(start, t.target);
    uint8_t tsize = pack_size(delta);
    pack_in(out_, delta, tsize);
    out_.push_back(static_cast<uint8_t>(tsize << 4 | osize));
    if (code == 0) out_.push_back(t.input);
    out_.push_back(static_cast<uint8_t>(0x80 | code));
    return;
  }
  // All targets share one width and all outputs another, so entry i can be found by arithmetic.
  // Entries are written last to first, which puts transition 0 nearest the state byte.
  uint8_t tsize = 0;
  uint8_t osize = node.final_output == 0 ? 0 : pack_size(node.final_output);
  bool any_outs = node.final_output != 0;
  for (const auto& t : node.trans) {
    tsize = std::max(tsize, pack_size(delta_of(start, t.target)));
    if (t.output != 0) {
      osize = std::max(osize, pack_size(t.output));
      any_outs = true;
    }
  }
  if (!any_outs) osize = 0;
  const size_t n = node.trans.size();
  if (any_outs) {
    if (node.is_final) pack_in(out_, node.final_output, osize);
    for (size_t i = n; i-- > 0;) pack_in(out_, node.trans[i].output, osize);
  }
  for (size_t i = n; i-- > 0;) pack_in(out_, delta_of(start, node.trans[i].target), tsize);
  for (size_t i = n; i-- > 0;) out_.push_back(node.trans[i].input);
  if (n > 32) {
    uint8_t index[256];
    // 0xFF marks an absent input. It is a real position only with 256 transitions, when no input
    // is absent.
    std::fill(std::begin(index), std::end(index), 0xFF);
    for (size_t i = 0; i < n; ++i) index[node.trans[i].input] = static_cast<uint8_t>(i);
    out_.insert(out_.end(), std::begin(index), std::end(index));
  }
  out_.push_back(static_cast<uint8_t>(tsize << 4 | osize));
  uint8_t state = node.is_final ? 0x40 : 0;
  if (n >= 1 && n <= 63) {
    state |= static_cast<uint8_t>(n);
  } else {
    // A count of 0 or above 63 gets its own byte. 256 does not fit and is written as 1, which is
    // free because a true 1 goes in the state byte.
    out_.push_back(n == 256 ? 1 : static_cast<uint8_t>(n));
  }
  out_.push_back(state);
}

// Ends the builder's use: the root leaves the stack and the bytes are moved out.
std::vector<uint8_t> FstBuilder::finish() {
  compile_from(0);
  if (stack_.size() != 1) panic("assertion failed: `(left == right)`");
  if (stack_[0].last) panic("assertion failed: self.stack[0].last.is_none()");
  FstBuilderNode root = std::move(stack_[0].node);
  stack_.clear();
  uint64_t root_address = compile_node(root);
  append_u64_le(len_, out_);
  append_u64_le(root_address, out_);
  return std::move(out_);
}

}  // namespace quernix
