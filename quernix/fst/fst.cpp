/*
 * Reads a finite state transducer in place: a map from byte keys to 64-bit numbers, where a key's
 * value is the sum of the outputs along its path plus the final output of its last node. Opening
 * checks only the header and footer; a node is decoded when a walk reaches its address, so damage
 * deeper in the data surfaces during lookups. Point lookups follow one path, while a stream keeps
 * a stack of frames to walk keys between two bounds, skipping branches its automaton rules out.
 * The ordered walks rely on a node's transitions being stored in ascending input order.
 */
#include "quernix/fst/fst.h"

#include "quernix/common/utf8.h"
#include "quernix/common/vint.h"

namespace quernix {

namespace {

// Little-endian: the bytes 0x34 0x12 with size 2 give 0x1234. Size 0 gives 0, which is how an
// omitted output or delta reads. The size must not exceed 8, or the shift would leave the 64 bits;
// decode refuses larger ones.
uint64_t fst_unpack(std::span<const uint8_t> data, uint64_t pos, uint8_t size) {
  uint64_t v = 0;
  for (uint8_t i = 0; i < size; ++i) v |= static_cast<uint64_t>(data[pos + i]) << (8 * i);
  return v;
}

}  // namespace

// Keys are arbitrary bytes, so one that is not valid UTF-8 is printed as a list of numbers: 0xFF
// 0x01 becomes "[255, 1]".
std::string fst_key_text(std::span<const uint8_t> key) {
  if (is_valid_utf8(key)) return std::string(key.begin(), key.end());
  std::string out = "[";
  for (size_t i = 0; i < key.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(key[i]);
  }
  return out + "]";
}

FstError FstError::version(uint64_t expected, uint64_t got) {
  return {Kind::Version,
          "Error opening FST: expected API version " + std::to_string(expected) +
              ", got API version " + std::to_string(got) +
              ".\nThe data is either not an FST or was written by a different version of the "
              "FST library.\nIt has to be regenerated with this version."};
}
FstError FstError::format() {
  return {Kind::Format,
          "Error opening FST: An unknown error occurred. This usually means you're trying\nto "
          "read data that isn't actually an encoded FST."};
}
FstError FstError::duplicate_key(std::span<const uint8_t> key) {
  return {Kind::DuplicateKey, "Error inserting duplicate key: " + fst_key_text(key) + "."};
}
// Takes the keys in insertion order, the earlier one first, although the message names the new key
// before the previous one.
FstError FstError::out_of_order(std::span<const uint8_t> previous, std::span<const uint8_t> key) {
  return {Kind::OutOfOrder, "Error inserting out-of-order key: " + fst_key_text(key) +
                                ". (Previous key was " + fst_key_text(previous) +
                                ".) Keys must be\ninserted in lexicographic order."};
}
FstError FstError::wrong_type(uint64_t expected, uint64_t got) {
  return {Kind::WrongType, "Error opening FST: expected type " + std::to_string(expected) +
                               ", got type " + std::to_string(got) + "."};
}

// A node is addressed by its topmost byte, the state byte, and its other fields lie below it. The
// two high bits of the state choose the layout: 11 is Next, 10 is One, and 0 in the top bit is
// Any. All bounds are checked here, because transition() and find_input() index the data without
// checks of their own.
FstResult<FstNode> FstNode::decode(uint64_t address, uint64_t version,
                                   std::span<const uint8_t> data) {
  FstNode n;
  n.data_ = data;
  n.version_ = version;
  if (address == kFstEmptyAddress) return n;
  if (address >= data.size()) return std::unexpected(FstError::format());
  // Positions are computed as signed numbers: any that falls below 0 means damaged data.
  const int64_t addr = static_cast<int64_t>(address);
  const uint8_t state = data[address];
  // Code 0 means the input byte is stored just below the state byte. Codes 1 to 63 stand for
  // entries 0 to 62 of the common inputs table and take no room in the node.
  auto input_of = [&](uint8_t code, int64_t below) -> std::optional<uint8_t> {
    if (code != 0) return static_cast<uint8_t>(kFstCommonInputs[code - 1]);
    if (below < 0) return std::nullopt;
    return data[static_cast<size_t>(below)];
  };
  if (state >= 0xC0) {
    uint8_t code = state & 0x3F;
    int64_t input_len = code == 0 ? 1 : 0;
    auto inp = input_of(code, addr - 1);
    int64_t start = addr - input_len;
    // The single target of a Next node is the address just below its start, so a start of 0 would
    // make transition() wrap around.
    if (!inp || start < 1) return std::unexpected(FstError::format());
    n.kind_ = Kind::Next;
    n.final_ = false;
    n.ntrans_ = 1;
    n.one_input_ = *inp;
    n.start_ = static_cast<uint64_t>(start);
    return n;
  }
  if (state >= 0x80) {
    uint8_t code = state & 0x3F;
    int64_t input_len = code == 0 ? 1 : 0;
    auto inp = input_of(code, addr - 1);
    int64_t sizes_pos = addr - input_len - 1;
    if (!inp || sizes_pos < 0) return std::unexpected(FstError::format());
    uint8_t sizes = data[static_cast<size_t>(sizes_pos)];
    n.tsize_ = sizes >> 4;
    n.osize_ = sizes & 0x0F;
    // From the bottom up a One node holds its output, its delta, the sizes byte, the input byte if
    // stored, and the state byte. start is therefore where the output begins.
    int64_t start = sizes_pos - n.tsize_ - n.osize_;
    if (n.tsize_ > 8 || n.osize_ > 8 || start < 0) return std::unexpected(FstError::format());
    n.kind_ = Kind::One;
    n.final_ = false;
    n.ntrans_ = 1;
    n.one_input_ = *inp;
    n.start_ = static_cast<uint64_t>(start);
    return n;
  }
  n.kind_ = Kind::Any;
  n.final_ = (state & 0x40) != 0;
  size_t ntrans = state & 0x3F;
  int64_t count_len = 0;
  if (ntrans == 0) {
    count_len = 1;
    if (addr - 1 < 0) return std::unexpected(FstError::format());
    uint8_t c = data[address - 1];
    // A count that does not fit the state's six bits has its own byte. 256 does not fit a byte
    // either, so it is written as 1, a count the state byte can hold by itself.
    ntrans = c == 1 ? 256 : c;
  }
  int64_t sizes_pos = addr - count_len - 1;
  if (sizes_pos < 0) return std::unexpected(FstError::format());
  uint8_t sizes = data[static_cast<size_t>(sizes_pos)];
  n.tsize_ = sizes >> 4;
  n.osize_ = sizes & 0x0F;
  if (n.tsize_ > 8 || n.osize_ > 8) return std::unexpected(FstError::format());
  n.ntrans_ = ntrans;
  // 33 transitions or more bring a 256-byte index from version 2 on; version 1 data has none, and
  // assuming one would shift every position below it.
  n.has_index_ = version >= 2 && ntrans > 32;
  int64_t index_len = n.has_index_ ? 256 : 0;
  // The fields are stacked downwards from the sizes byte. With the state at address 100, 3
  // transitions, tsize 2, osize 1 and a final node: sizes_pos is 99, inputs_top 99, deltas_top 96,
  // outputs_top 90, final_pos 87 and start 86, where the final output is.
  int64_t inputs_top = sizes_pos - index_len;
  int64_t nt = static_cast<int64_t>(ntrans);
  int64_t deltas_top = inputs_top - nt;
  int64_t outputs_top = deltas_top - nt * n.tsize_;
  int64_t final_pos = outputs_top - nt * n.osize_;
  bool has_final_output = n.final_ && n.osize_ > 0;
  int64_t start = final_pos - (has_final_output ? n.osize_ : 0);
  // start is the lowest of these positions, so this one check covers them all.
  if (start < 0) return std::unexpected(FstError::format());
  n.inputs_top_ = static_cast<uint64_t>(inputs_top);
  n.start_ = static_cast<uint64_t>(start);
  if (has_final_output) n.final_output_ = fst_unpack(data, n.start_, n.osize_);
  return n;
}

// i must be below transition_count(). Targets are stored as distances back from the node's start,
// except that a delta of 0 stands for the empty address.
FstTransition FstNode::transition(size_t i) const {
  auto target_of = [&](uint64_t delta) -> uint64_t {
    if (delta == 0) return kFstEmptyAddress;
    // A delta reaching below the data is damaged; it leads to an address that decode refuses.
    return delta > start_ ? ~uint64_t{0} : start_ - delta;
  };
  switch (kind_) {
    case Kind::EmptyFinal: return {0, 0, 0};
    case Kind::Next: return {one_input_, 0, start_ - 1};
    case Kind::One: {
      uint64_t out = fst_unpack(data_, start_, osize_);
      uint64_t delta = fst_unpack(data_, start_ + osize_, tsize_);
      return {one_input_, out, target_of(delta)};
    }
    case Kind::Any: {
      uint64_t nt = ntrans_;
      // Inputs, deltas and outputs are all stored in reverse, transition 0 at the top. In the node
      // at address 100 traced in decode, transition 1 has its input at 97, its delta at 92 and 93,
      // and its output at 88.
      uint64_t input = data_[inputs_top_ - 1 - i];
      uint64_t deltas_top = inputs_top_ - nt;
      uint64_t delta = fst_unpack(data_, deltas_top - (i + 1) * tsize_, tsize_);
      uint64_t outputs_top = deltas_top - nt * tsize_;
      uint64_t out = fst_unpack(data_, outputs_top - (i + 1) * osize_, osize_);
      return {static_cast<uint8_t>(input), out, target_of(delta)};
    }
  }
  return {0, 0, 0};
}

// Gives the position to pass to transition(), or nothing when no transition takes this byte.
std::optional<size_t> FstNode::find_input(uint8_t b) const {
  switch (kind_) {
    case Kind::EmptyFinal: return std::nullopt;
    case Kind::Next:
    case Kind::One: return one_input_ == b ? std::optional<size_t>(0) : std::nullopt;
    case Kind::Any:
      if (has_index_) {
        // The index sits right above the inputs and maps each byte value to a transition number; a
        // number not below the count marks a byte without a transition.
        size_t i = data_[inputs_top_ + b];
        return i < ntrans_ ? std::optional<size_t>(i) : std::nullopt;
      }
      for (size_t i = 0; i < ntrans_; ++i) {
        if (data_[inputs_top_ - 1 - i] == b) return i;
      }
      return std::nullopt;
  }
  return std::nullopt;
}

FstResult<Fst> Fst::open(OwnedBytes data) {
  // The header takes 16 bytes (version, type) and the footer 16 (key count, root address); with
  // less than 32 the reads below would leave the data.
  if (data.size() < 32) return std::unexpected(FstError::format());
  Fst f;
  f.version_ = load_u64_le(data.data());
  if (f.version_ != 1 && f.version_ != 2) {
    return std::unexpected(FstError::version(kFstVersion, f.version_));
  }
  f.type_ = load_u64_le(data.data() + 8);
  f.len_ = load_u64_le(data.data() + data.size() - 16);
  f.root_ = load_u64_le(data.data() + data.size() - 8);
  if (f.root_ == kFstEmptyAddress && data.size() != 32) return std::unexpected(FstError::format());
  // The root must lie before the footer: in 40 bytes of data its address has to be below 24.
  if (f.root_ != kFstEmptyAddress && f.root_ >= data.size() - 16) {
    return std::unexpected(FstError::format());
  }
  // Moved only now, since the reads above still go through data.
  f.data_ = std::move(data);
  return f;
}

// An error from open() passes through unchanged; the type is compared only once the data opened.
FstResult<Fst> Fst::open_typed(OwnedBytes data, uint64_t expected_type) {
  auto f = open(std::move(data));
  if (f && f->type_ != expected_type) {
    return std::unexpected(FstError::wrong_type(expected_type, f->type_));
  }
  return f;
}

FstResult<FstNode> Fst::node(uint64_t address) const {
  return FstNode::decode(address, version_, data_.span());
}

// A missing key is an empty optional, not an error; errors are kept for nodes that do not decode.
// Transition outputs 5 and 2 with a final output of 3 give 10. A key that is only a prefix of
// stored ones ends on a node that is not final and counts as missing.
FstResult<std::optional<uint64_t>> Fst::get(std::span<const uint8_t> key) const {
  auto n = node(root_);
  if (!n) return std::unexpected(n.error());
  uint64_t sum = 0;
  for (uint8_t b : key) {
    auto i = n->find_input(b);
    if (!i) return std::optional<uint64_t>{};
    FstTransition t = n->transition(*i);
    sum += t.output;
    n = node(t.target);
    if (!n) return std::unexpected(n.error());
  }
  if (!n->is_final()) return std::optional<uint64_t>{};
  return std::optional<uint64_t>(sum + n->final_output());
}

// Finds the smallest stored key not below the given one, with its value. With "abc" and "b"
// stored, a search for "abd" fails at depth 2, falls back to the alternative "b" remembered at
// depth 0, and returns "b".
FstResult<std::optional<std::pair<std::vector<uint8_t>, uint64_t>>> Fst::lower_bound(
    std::span<const uint8_t> key) const {
  using Out = std::optional<std::pair<std::vector<uint8_t>, uint64_t>>;
  // Walk down the key; remember, at each depth, the first transition greater than the key byte.
  struct Alternative {
    size_t depth;
    FstTransition t;
    // The outputs before this transition, without its own.
    uint64_t sum;
  };
  std::vector<Alternative> alternatives;
  auto n = node(root_);
  if (!n) return std::unexpected(n.error());
  uint64_t sum = 0;
  size_t depth = 0;
  bool exact = true;
  for (; depth < key.size(); ++depth) {
    const uint8_t b = key[depth];
    std::optional<FstTransition> greater;
    std::optional<FstTransition> equal;
    for (size_t i = 0; i < n->transition_count(); ++i) {
      FstTransition t = n->transition(i);
      if (t.input == b) equal = t;
      if (t.input > b && (!greater || t.input < greater->input)) greater = t;
    }
    if (greater) alternatives.push_back({depth, *greater, sum});
    if (!equal) {
      exact = false;
      break;
    }
    sum += equal->output;
    n = node(equal->target);
    if (!n) return std::unexpected(n.error());
  }
  std::vector<uint8_t> result(key.begin(), key.begin() + static_cast<long>(depth));
  if (exact && n->is_final()) return Out(std::pair(result, sum + n->final_output()));
  if (exact) {
    // Every key below this node is longer than the searched one, hence greater: take the first
    // transition of the node as the deepest alternative.
    if (n->transition_count() > 0) {
      alternatives.push_back({depth, n->transition(0), sum});
    }
  }
  if (alternatives.empty()) return Out{};
  // The deepest alternative shares the longest prefix with the searched key, so it leads to the
  // smallest greater key. The result is cut back to its depth before the new byte is added.
  Alternative alt = alternatives.back();
  result.resize(alt.depth);
  result.push_back(alt.t.input);
  sum = alt.sum + alt.t.output;
  n = node(alt.t.target);
  if (!n) return std::unexpected(n.error());
  // The smallest key below a node: stop at a final node, else follow its first transition.
  while (!n->is_final()) {
    // Neither final nor with a way on: no key ends here, so the data is damaged.
    if (n->transition_count() == 0) return std::unexpected(FstError::format());
    FstTransition t = n->transition(0);
    result.push_back(t.input);
    sum += t.output;
    n = node(t.target);
    if (!n) return std::unexpected(n.error());
  }
  return Out(std::pair(result, sum + n->final_output()));
}

const AlwaysMatch& AlwaysMatch::instance() {
  // Never destroyed: a term stream of a thread still running at exit goes on using it.
  static const AlwaysMatch* const a = new AlwaysMatch;
  return *a;
}

// The automaton's state is a node address in the set, so it accepts exactly the set's keys.
// kFstNoneAddress is the dead state: it never matches, and accept() never leaves it. A node that
// does not decode is treated as dead too, since these methods have no way to report an error.
bool FstSetAutomaton::is_match(uint64_t state) const {
  if (state == kFstNoneAddress) return false;
  auto n = set_->node(state);
  return n && n->is_final();
}

uint64_t FstSetAutomaton::accept(uint64_t state, uint8_t byte) const {
  if (state == kFstNoneAddress) return kFstNoneAddress;
  auto n = set_->node(state);
  if (!n) return kFstNoneAddress;
  auto i = n->find_input(byte);
  if (!i) return kFstNoneAddress;
  return n->transition(*i).target;
}

// Keeps pointers to the transducer and the automaton, so both must outlive the stream. The bounds
// are owned.
FstStream::FstStream(const Fst& fst, KeyBound lower, KeyBound upper,
                     const FstAutomaton& automaton)
    : fst_(&fst), automaton_(&automaton), lower_(std::move(lower)), upper_(std::move(upper)) {
  key_.reserve(128);
}

// The error is kept, so each later next() returns it again instead of reporting a normal end.
FstResult<bool> FstStream::fail(FstError e) {
  error_ = e;
  done_ = true;
  stack_.clear();
  return std::unexpected(std::move(e));
}

// Positions the frame stack so that the walk continues with the first key the lower bound
// admits; the key buffer holds the path to the top frame's node.
FstResult<void> FstStream::seek_lower() {
  using K = KeyBound::Kind;
  auto root = fst_->node(fst_->root_address());
  if (!root) return std::unexpected(root.error());
  const bool lower_admits_empty =
      lower_.kind == K::Unbounded || (lower_.kind == K::Included && lower_.value.empty());
  const bool upper_admits_empty = upper_.kind != K::Excluded || !upper_.value.empty();
  // The walk in next() only reports nodes reached through a transition, so the empty key, which
  // ends on the root itself, is set aside here.
  if (lower_admits_empty && upper_admits_empty && root->is_final()) {
    pending_empty_output_ = root->final_output();
  }
  uint64_t state = automaton_->start();
  if (lower_.kind == K::Unbounded || lower_.value.empty()) {
    stack_.push_back({*root, 0, 0, state, root->transition_count() == 0});
    return {};
  }
  FstNode node = *root;
  uint64_t out = 0;
  for (uint8_t b : lower_.value) {
    auto i = node.find_input(b);
    if (!i) {
      // The bound's path breaks off here: resume at the first transition above the missing byte.
      // With "ab" and "ad" stored and a bound of "ac", that is the "d" below "a".
      size_t next = 0;
      while (next < node.transition_count() && node.transition(next).input < b) ++next;
      stack_.push_back({node, next, out, state, next == node.transition_count()});
      return {};
    }
    const FstTransition t = node.transition(*i);
    // Each node on the path resumes after the byte taken, because smaller branches lie below the
    // bound.
    stack_.push_back({node, *i + 1, out, state, *i + 1 == node.transition_count()});
    key_.push_back(b);
    out += t.output;
    state = automaton_->accept(state, b);
    auto child = fst_->node(t.target);
    if (!child) return std::unexpected(child.error());
    node = *child;
  }
  // To report the bound itself, its last step is undone, so that next() takes it again: for "ab"
  // the key goes back to "a" with "b" as the next transition. An excluded bound instead starts at
  // the children of its node, which passes over the key itself.
  if (lower_.kind == K::Included) {
    Frame& top = stack_.back();
    top.next_transition -= 1;
    top.exhausted = false;
    key_.pop_back();
  } else {
    stack_.push_back({node, 0, out, state, node.transition_count() == 0});
  }
  return {};
}

bool FstStream::exceeds_upper() const {
  switch (upper_.kind) {
    case KeyBound::Kind::Unbounded: return false;
    case KeyBound::Kind::Included: return key_ > upper_.value;
    case KeyBound::Kind::Excluded: return key_ >= upper_.value;
  }
  return false;
}

// Depth-first walk that reports a node before its children, which gives keys in lexicographic
// order. Between calls the key buffer holds the path to the top frame's node, one byte for each
// frame above the root's.
FstResult<bool> FstStream::next() {
  if (error_) return std::unexpected(*error_);
  if (done_) return false;
  if (!started_) {
    started_ = true;
    if (auto r = seek_lower(); !r) return fail(r.error());
  }
  if (pending_empty_output_) {
    const uint64_t out = *pending_empty_output_;
    pending_empty_output_.reset();
    if (automaton_->is_match(automaton_->start())) {
      key_.clear();
      output_ = out;
      return true;
    }
  }
  while (!stack_.empty()) {
    Frame frame = stack_.back();
    stack_.pop_back();
    // can_match() judges the node's state, so a refusal drops all its remaining transitions at
    // once. The root's frame has no byte in the key, hence the check for empty.
    if (frame.exhausted || !automaton_->can_match(frame.state)) {
      if (!key_.empty()) key_.pop_back();
      continue;
    }
    const FstTransition t = frame.node.transition(frame.next_transition);
    const uint64_t out = frame.output + t.output;
    const uint64_t state = automaton_->accept(frame.state, t.input);
    key_.push_back(t.input);
    frame.next_transition += 1;
    frame.exhausted = frame.next_transition == frame.node.transition_count();
    // The parent goes back below its child, already advanced, so it resumes with the next sibling
    // once the child's subtree is done.
    stack_.push_back(frame);
    auto child = fst_->node(t.target);
    if (!child) return fail(child.error());
    stack_.push_back({*child, 0, out, state, child->transition_count() == 0});
    // Keys only grow from here on, so the first path past the upper bound ends the whole stream,
    // even if no key ends at that node.
    if (exceeds_upper()) {
      stack_.clear();
      done_ = true;
      return false;
    }
    if (child->is_final() && automaton_->is_match(state)) {
      output_ = out + child->final_output();
      return true;
    }
  }
  done_ = true;
  return false;
}

// ge() and gt() set the same lower bound, and le() and lt() the same upper one, so the last call
// of a pair wins. The key is copied and need not outlive the call.
FstStreamBuilder& FstStreamBuilder::ge(std::span<const uint8_t> key) {
  lower_ = KeyBound::included({key.begin(), key.end()});
  return *this;
}
FstStreamBuilder& FstStreamBuilder::gt(std::span<const uint8_t> key) {
  lower_ = KeyBound::excluded({key.begin(), key.end()});
  return *this;
}
FstStreamBuilder& FstStreamBuilder::le(std::span<const uint8_t> key) {
  upper_ = KeyBound::included({key.begin(), key.end()});
  return *this;
}
FstStreamBuilder& FstStreamBuilder::lt(std::span<const uint8_t> key) {
  upper_ = KeyBound::excluded({key.begin(), key.end()});
  return *this;
}

}  // namespace quernix
