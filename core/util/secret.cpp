#include "core/util/secret.h"

#include <string.h>

#include <cstring>
#include <utility>

namespace sorvel::core {

// The C library's zeroing, which the optimiser may not drop either: the command line's quick
// start holds a token without loading the crypto library.
void secure_zero(void* data, std::size_t size) {
  if (data && size) explicit_bzero(data, size);
}

SecretBytes::SecretBytes(std::size_t size)
    : data_(size ? new std::uint8_t[size]() : nullptr), size_(size) {}

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) : SecretBytes(bytes.size()) {
  if (size_) std::memcpy(data_.get(), bytes.data(), size_);
}

SecretBytes::~SecretBytes() { clear(); }

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SecretBytes::clear() {
  secure_zero(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

SecretString::SecretString(std::string_view text) : text_(text) {}

SecretString SecretString::take(std::string& text) {
  SecretString s;
  s.text_ = std::move(text);
  // A short string lives in the source object's own buffer and is copied, not moved.
  secure_zero(text.data(), text.capacity());
  text.clear();
  return s;
}

SecretString::~SecretString() { wipe(); }

SecretString::SecretString(SecretString&& other) noexcept {
  text_ = std::move(other.text_);
  other.wipe();
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
  }
  return *this;
}

void SecretString::clear() { wipe(); }

void SecretString::wipe() {
  secure_zero(text_.data(), text_.capacity());
  text_.clear();
}

}  // namespace sorvel::core
