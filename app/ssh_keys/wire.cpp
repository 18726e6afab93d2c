#include "app/ssh_keys/wire.h"

#include <limits>

namespace sorvel::ssh_agent {

std::expected<std::uint8_t, std::string> SshReader::u8() {
  auto b = bytes(1);
  if (!b) return std::unexpected(b.error());
  return (*b)[0];
}

std::expected<std::uint32_t, std::string> SshReader::u32() {
  auto b = bytes(4);
  if (!b) return std::unexpected(b.error());
  return (std::uint32_t{(*b)[0]} << 24) | (std::uint32_t{(*b)[1]} << 16) |
         (std::uint32_t{(*b)[2]} << 8) | std::uint32_t{(*b)[3]};
}

std::expected<ByteView, std::string> SshReader::bytes(std::size_t n) {
  if (n > std::numeric_limits<std::size_t>::max() - pos_) return std::unexpected("length overflow");
  if (pos_ + n > data_.size()) return std::unexpected("message truncated");
  ByteView out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

std::expected<ByteView, std::string> SshReader::string() {
  auto len = u32();
  if (!len) return std::unexpected(len.error());
  return bytes(*len);
}

void put_u8(Bytes& out, std::uint8_t v) { out.push_back(v); }

void put_u32(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

bool put_string(Bytes& out, ByteView s) {
  if (s.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  put_u32(out, static_cast<std::uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
  return true;
}

void put_mpint(Bytes& out, ByteView magnitude) {
  std::size_t skip = 0;
  while (skip < magnitude.size() && magnitude[skip] == 0) ++skip;
  ByteView m = magnitude.subspan(skip);
  const bool pad = !m.empty() && (m[0] & 0x80) != 0;
  put_u32(out, static_cast<std::uint32_t>(m.size() + (pad ? 1 : 0)));
  if (pad) out.push_back(0);
  out.insert(out.end(), m.begin(), m.end());
}

}  // namespace sorvel::ssh_agent
