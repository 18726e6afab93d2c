#pragma once
// The term dictionary of one field: the FST of its terms (outputs = ordinals), the term info
// store, then its length S (8 bytes) and the format version 1 (4 bytes). The dictionary type
// word that follows in the ".term" file is checked by the segment reader.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quernix/directory/directory.h"
#include "quernix/fst/fst.h"
#include "quernix/fst/fst_builder.h"
#include "quernix/termdict/term_info_store.h"

namespace quernix {

inline constexpr uint32_t kTermDictionaryVersion = 1;
inline constexpr uint32_t kTermDictionaryTypeFst = 1;  // the word after a field's dictionary

class TermStreamerBuilder;

class TermDictionary {
 public:
  // Errors: "failed to fill whole buffer", "Unsuported fst version, expected 1, found {}",
  // the FST's open error as an invalid-data I/O error.
  static IoResult<TermDictionary> open(const FileSlice& slice);
  // The 63 bytes of a dictionary with no term, without the type word (shared, built once).
  static const std::vector<uint8_t>& empty_bytes();
  static TermDictionary empty();

  uint64_t num_terms() const { return store_.num_terms(); }
  const Fst& fst() const { return fst_; }
  IoResult<std::optional<uint64_t>> term_ord(std::span<const uint8_t> term) const;
  IoResult<TermInfo> term_info_from_ord(uint64_t ordinal) const { return store_.get(ordinal); }
  IoResult<std::optional<TermInfo>> get(std::span<const uint8_t> term) const;
  // A stream over the terms, unbounded until bounds are set. The dictionary must outlive it.
  TermStreamerBuilder range() const;

 private:
  Fst fst_;
  TermInfoStore store_;
};

// An ordered walk over the terms of a dictionary with their ordinals and term infos. A damaged
// dictionary ends the walk; the error stays readable through error(), which every caller checks
// once advance() returned false.
class TermStreamer {
 public:
  TermStreamer(const TermDictionary& dict, FstStream stream)
      : dict_(&dict), stream_(std::move(stream)) {}
  bool advance();
  std::span<const uint8_t> key() const { return stream_.key(); }
  uint64_t term_ord() const { return ord_; }
  const TermInfo& value() const { return info_; }
  const std::optional<IoError>& error() const { return error_; }

 private:
  const TermDictionary* dict_;
  FstStream stream_;
  uint64_t ord_ = 0;
  TermInfo info_;
  std::optional<IoError> error_;
};

class TermStreamerBuilder {
 public:
  explicit TermStreamerBuilder(const TermDictionary& dict) : dict_(&dict), fst_(dict.fst()) {}
  TermStreamerBuilder& ge(std::span<const uint8_t> key) { fst_.ge(key); return *this; }
  TermStreamerBuilder& gt(std::span<const uint8_t> key) { fst_.gt(key); return *this; }
  TermStreamerBuilder& le(std::span<const uint8_t> key) { fst_.le(key); return *this; }
  TermStreamerBuilder& lt(std::span<const uint8_t> key) { fst_.lt(key); return *this; }
  TermStreamerBuilder& lower(KeyBound b) { fst_.lower(std::move(b)); return *this; }
  TermStreamerBuilder& upper(KeyBound b) { fst_.upper(std::move(b)); return *this; }
  // The automaton must outlive the stream.
  TermStreamerBuilder& with_automaton(const FstAutomaton& a) {
    fst_.with_automaton(a);
    return *this;
  }
  TermStreamer into_stream() const { return TermStreamer(*dict_, fst_.into_stream()); }

 private:
  const TermDictionary* dict_;
  FstStreamBuilder fst_;
};

// Writes one field's slice of ".term" while its terms arrive in increasing order: the FST (keys
// to ordinals 0, 1, ...), streamed into the file as its nodes are compiled, then at finish the
// term info store, its length, the format version 1 and the dictionary type 1 (FST).
class TermDictionaryBuilder {
 public:
  // Writes the FST header at once; `out` must outlive the builder.
  static IoResult<TermDictionaryBuilder> create(WritePtr& out);
  TermDictionaryBuilder(TermDictionaryBuilder&&) noexcept = default;
  TermDictionaryBuilder& operator=(TermDictionaryBuilder&&) noexcept = default;

  // The key's output is the next ordinal. A duplicate or smaller key fails with the FST's
  // text as an I/O error.
  IoResult<void> insert_key(std::span<const uint8_t> key);
  // The term info of the key inserted last.
  void push_term_info(const TermInfo& info) { store_.write_term_info(info); }
  IoResult<void> insert(std::span<const uint8_t> key, const TermInfo& info) {
    if (auto r = insert_key(key); !r) return r;
    push_term_info(info);
    return {};
  }
  IoResult<void> finish();

 private:
  explicit TermDictionaryBuilder(WritePtr& out);
  IoResult<void> write_pending();

  WritePtr* out_;
  std::unique_ptr<FstBuilder> fst_;  // large (its node registry): kept off the stack
  TermInfoStoreWriter store_;
  uint64_t next_ord_ = 0;
};

}  // namespace quernix
