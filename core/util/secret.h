#pragma once
// Buffers for key material, passwords and opened plaintexts: move-only, zeroed with
// explicit_bzero whenever they are released (destruction, move-from, clear), error paths
// included. Never copy their contents into a plain std::string that outlives the call.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace sorvel::core {

// Overwrites the bytes with zeros in a way the optimiser cannot drop.
void secure_zero(void* data, std::size_t size);

// Constant-time equality of two byte strings (lengths are compared in the clear), with
// CRYPTO_memcmp (secret_compare.cpp).
bool constant_time_eq(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
bool constant_time_eq(std::string_view a, std::string_view b);

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);  // zero-filled
  explicit SecretBytes(std::span<const std::uint8_t> bytes);
  ~SecretBytes();
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  // An explicit copy, for the rare place that must hold the same key twice.
  SecretBytes clone() const { return SecretBytes(span()); }

  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<std::uint8_t> span() { return {data_.get(), size_}; }
  std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }

  void clear();  // zeroes and releases

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text);
  // Takes the text over and zeroes whatever the source still holds.
  static SecretString take(std::string& text);
  ~SecretString();
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(SecretString&& other) noexcept;
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;

  SecretString clone() const { return SecretString(view()); }

  std::string_view view() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size()};
  }

  void clear();

 private:
  void wipe();
  std::string text_;  // never grown after construction, so no stale copy is left behind
};

}  // namespace sorvel::core
