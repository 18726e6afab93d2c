/*
 * Builds shared views over read-only bytes: a vector is moved behind a shared owner, while
 * slicing, splitting and advancing change only a pointer and a length. They copy no bytes, so even
 * a one-byte slice keeps the whole buffer alive.
 */
#include "quernix/common/owned_bytes.h"

#include "quernix/common/error.h"

namespace quernix {

OwnedBytes OwnedBytes::from_vector(std::vector<uint8_t> bytes) {
  auto owner = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  return OwnedBytes(owner, owner->data(), owner->size());
}

OwnedBytes OwnedBytes::from_string(std::string_view bytes) {
  return from_vector(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Requiring from <= to <= length up front keeps to - from from wrapping; from == to is allowed and
// gives an empty view that still holds the owner.
OwnedBytes OwnedBytes::slice(size_t from, size_t to) const {
  if (from > to || to > len_) {
    panic("range " + std::to_string(from) + ".." + std::to_string(to) +
          " out of range for slice of length " + std::to_string(len_));
  }
  return OwnedBytes(owner_, data_ + from, to - from);
}

std::pair<OwnedBytes, OwnedBytes> OwnedBytes::split(size_t n) const {
  return {slice(0, n), slice(n, len_)};
}

void OwnedBytes::advance(size_t n) {
  if (n > len_) panic("advance beyond the end of OwnedBytes");
  data_ += n;
  len_ -= n;
}

std::string OwnedBytes::debug() const {
  std::string out = "OwnedBytes([";
  size_t shown = len_ <= 10 ? len_ : 10;
  for (size_t i = 0; i < shown; ++i) {
    if (i) out += ", ";
    out += std::to_string(data_[i]);
  }
  out += "], len=" + std::to_string(len_) + ")";
  return out;
}

}  // namespace quernix
