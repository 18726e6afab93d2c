#pragma once
// The SSH wire types (RFC 4251): big-endian uint32, length-prefixed strings and mpints, read
// from a byte span with a cursor and appended to a byte vector. Shared by the agent protocol
// and the OpenSSH key formats.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::ssh_agent {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// A read position over bytes that it does not own. Errors: "message truncated" when the bytes
// run out, "length overflow" when a length would carry the position past its range.
class SshReader {
 public:
  explicit SshReader(ByteView data) : data_(data) {}
  std::expected<std::uint8_t, std::string> u8();
  std::expected<std::uint32_t, std::string> u32();
  std::expected<ByteView, std::string> bytes(std::size_t n);
  std::expected<ByteView, std::string> string();
  std::size_t remaining() const { return data_.size() - pos_; }
  bool at_end() const { return pos_ == data_.size(); }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

// The string at the cursor, which moves past it.
inline std::expected<ByteView, std::string> read_ssh_string(SshReader& cursor) {
  return cursor.string();
}

void put_u8(Bytes& out, std::uint8_t v);
void put_u32(Bytes& out, std::uint32_t v);
// False (and nothing appended) when the length does not fit a uint32.
bool put_string(Bytes& out, ByteView s);
inline bool put_string(Bytes& out, std::string_view s) { return put_string(out, as_bytes(s)); }
// An unsigned big-endian magnitude as an mpint: leading zeros dropped, a zero byte put in
// front when the top bit is set.
void put_mpint(Bytes& out, ByteView magnitude);

}  // namespace sorvel::ssh_agent
