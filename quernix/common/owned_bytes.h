#pragma once
// Read-only bytes that keep their backing store alive (a memory map, a vector, or nothing for the
// empty value). Copies and sub-ranges share the owner, so the bytes stay valid as long as any
// view exists, also after the file behind a map was deleted.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quernix {

class OwnedBytes {
 public:
  OwnedBytes() = default;  // the empty value
  OwnedBytes(std::shared_ptr<const void> owner, const uint8_t* data, size_t len)
      : owner_(std::move(owner)), data_(data), len_(len) {}
  static OwnedBytes from_vector(std::vector<uint8_t> bytes);
  static OwnedBytes from_string(std::string_view bytes);  // copies

  const uint8_t* data() const { return data_; }
  size_t size() const { return len_; }
  size_t len() const { return len_; }
  bool empty() const { return len_ == 0; }
  std::span<const uint8_t> span() const { return {data_, len_}; }
  std::string_view as_string_view() const {
    return {reinterpret_cast<const char*>(data_), len_};
  }
  uint8_t operator[](size_t i) const { return data_[i]; }

  // Precondition: from <= to <= size(); a violation panics ("a range outside OwnedBytes").
  OwnedBytes slice(size_t from, size_t to) const;
  OwnedBytes slice_from(size_t from) const { return slice(from, len_); }
  OwnedBytes slice_to(size_t to) const { return slice(0, to); }
  // Precondition: n <= size().
  std::pair<OwnedBytes, OwnedBytes> split(size_t n) const;
  // Drops the first n bytes; precondition n <= size().
  void advance(size_t n);

  std::vector<uint8_t> to_vector() const { return {data_, data_ + len_}; }
  // What keeps the bytes alive; views of one buffer or map share it.
  const std::shared_ptr<const void>& owner() const { return owner_; }
  // "OwnedBytes([b0, b1, ...], len=N)", listing at most the first 10 bytes.
  std::string debug() const;

 private:
  std::shared_ptr<const void> owner_;
  const uint8_t* data_ = nullptr;
  size_t len_ = 0;
};

}  // namespace quernix
