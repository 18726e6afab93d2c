/*
 * Writes a ZIP archive front to back without seeking, so each entry is finished in memory before
 * its header goes out with the final sizes. add deflates the data, seals it if there is a
 * password, sends header and body through put and keeps a Central record; finish turns those
 * records into the central directory and the end records. put collects small pieces in `pending_`,
 * and offset_ counts all bytes it was given, buffered or not, from zero at the writer's start.
 * finish has to be called once, after the last add.
 */
#include "app/import/zip_writer.h"

#include <openssl/crypto.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "app/import/winzip_aes.h"
#include "core/util/random.h"

namespace sorvel {

using core::PageError;
using core::PageResult;

namespace {

// Years since 1980, month and day are packed into 7, 4 and 5 bits, which gives 0x21. Month and day
// count from 1, so a plain 0 would be no valid date.
constexpr std::uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
// A regular file with rw-r--r--. The Unix mode belongs in the upper 16 bits of the external
// attributes.
constexpr std::uint32_t kMode0644 = 0100644u << 16;
// The high byte 3 names Unix, which tells readers to take the upper half of the attributes as a
// mode; 63 stands for version 6.3 of the format.
constexpr std::uint16_t kMadeByUnix = (3 << 8) | 63;
// In a 32-bit field this value means "see the ZIP64 field", so a size or offset equal to it needs
// ZIP64 as well. That is why the tests below use >=.
constexpr std::uint32_t k32 = 0xFFFFFFFFu;

// ZIP numbers are little-endian; shifting gives that on any host. 0x9901 goes out as 01 99.
void le16(std::string& o, std::uint16_t v) {
  o += static_cast<char>(v & 0xFF);
  o += static_cast<char>(v >> 8);
}
void le32(std::string& o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void le64(std::string& o, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) o += static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool needs_utf8_flag(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Goes on after a short write and retries when a signal interrupts. After an error, the bytes
// written before it stay in the file.
PageResult<void> write_all(int fd, std::string_view bytes) {
  for (std::size_t off = 0; off < bytes.size();) {
    ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return std::unexpected(PageError::io("zip finalize: " + std::error_code(errno, std::generic_category()).message()));
    off += static_cast<std::size_t>(w);
  }
  return {};
}

// Always 11 bytes: 2 for the id, 2 for the length and 7 of content. add and finish count on that
// number in their extra field lengths.
void ae_extra(std::string& o) {
  le16(o, 0x9901);
  le16(o, 7);
  le16(o, 2);  // AE-2
  o += "AE";
  o += static_cast<char>(3);  // AES-256
  le16(o, 8);                 // deflate
}

}  // namespace

struct ZipWriter::Codec {
  z_stream zs{};
  bool deflating = false;
  WinZipAes aes;
  std::string out;         // one entry's deflated (then sealed) bytes
  std::array<std::uint8_t, 1024> salts{};  // drawn from the random source in one call each
  // Starting as "all used" makes the first next_salt draw from the random source. One draw of 1024
  // bytes serves 64 entries.
  std::size_t salts_used = salts.size();

  ~Codec() {
    if (deflating) deflateEnd(&zs);
    OPENSSL_cleanse(out.data(), out.size());
    OPENSSL_cleanse(salts.data(), salts.size());
  }

  PageResult<void> deflate_raw(std::string_view data) {
    if (!deflating) {
      // The negative window size asks for raw deflate without zlib header and checksum, as ZIP
      // requires.
      if (deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::unexpected(PageError::io("zip finalize: deflate init failed"));
      }
      deflating = true;
    } else if (deflateReset(&zs) != Z_OK) {
      return std::unexpected(PageError::io("zip finalize: deflate init failed"));
    }
    // Wiped before the resize, which may move the string and free the old block with the previous
    // entry still in it.
    OPENSSL_cleanse(out.data(), out.size());
    // deflateBound gives the worst case, so a single Z_FINISH call has room to end the stream;
    // anything but Z_STREAM_END is therefore an error.
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    if (rc != Z_STREAM_END) return std::unexpected(PageError::io("zip finalize: deflate failed"));
    return {};
  }

  PageResult<void> next_salt(std::span<std::uint8_t, 16> salt) {
    if (salts_used == salts.size()) {
      if (!core::fill_random(salts)) return std::unexpected(PageError::io("zip finalize: random source failed"));
      salts_used = 0;
    }
    std::copy_n(salts.begin() + static_cast<std::ptrdiff_t>(salts_used), salt.size(), salt.begin());
    // A salt is wiped as soon as it is handed out. Since 1024 is a multiple of 16, salts_used
    // meets the size exactly.
    OPENSSL_cleanse(salts.data() + salts_used, salt.size());
    salts_used += salt.size();
    return {};
  }

  // WinZip AES-256 over `out`: the salt and the password verifier go into `head`, the
  // authentication code after the ciphertext.
  PageResult<void> seal_ae2(std::string_view password, std::string& head) {
    std::array<std::uint8_t, 16> salt{};
    if (auto s = next_salt(salt); !s) return s;
    std::array<std::uint8_t, 2> verifier{};
    std::array<std::uint8_t, kWinZipAesCodeSize> code{};
    auto* data = reinterpret_cast<std::uint8_t*>(out.data());
    // The order matters and && keeps it: keys from password and salt, encryption in place, then
    // the code over the ciphertext. Strength 3 is AES-256 and has to match the byte in ae_extra.
    const bool ok = aes.start(password, salt, 3, verifier) && aes.encrypt({data, out.size()}) && aes.finish(code);
    if (!ok) return std::unexpected(PageError::io("zip finalize: encryption failed"));
    head.append(reinterpret_cast<const char*>(salt.data()), salt.size());
    head.append(reinterpret_cast<const char*>(verifier.data()), verifier.size());
    out.append(reinterpret_cast<const char*>(code.data()), code.size());
    return {};
  }
};

ZipWriter::ZipWriter(int fd, std::string_view password)
    : fd_(fd), password_(password), codec_(std::make_unique<Codec>()) {}

// Wipes and does not write: what finish has not flushed is lost.
ZipWriter::~ZipWriter() { OPENSSL_cleanse(pending_.data(), pending_.size()); }

PageResult<void> ZipWriter::flush() {
  auto w = write_all(fd_, pending_);
  OPENSSL_cleanse(pending_.data(), pending_.size());
  pending_.clear();
  return w;
}

PageResult<void> ZipWriter::put(std::string_view bytes) {
  // Fewer than 262144 bytes wait here between calls and an appended piece is shorter than that
  // too, so the sum stays below the 524288 reserved.
  if (pending_.capacity() < 2 * kZipWriteBuffer) pending_.reserve(2 * kZipWriteBuffer);
  offset_ += bytes.size();
  // The buffer never grows (a moved one would be freed unwiped): a large piece goes out as it
  // is, after what was buffered before it.
  if (bytes.size() >= kZipWriteBuffer) {
    if (auto f = flush(); !f) return f;
    return write_all(fd_, bytes);
  }
  pending_.append(bytes);
  if (pending_.size() >= kZipWriteBuffer) return flush();
  return {};
}

PageResult<void> ZipWriter::add(std::string_view name, std::string_view data) {
  const bool aes = !password_.view().empty();
  Central c;
  c.name = std::string(name);
  c.utf8 = needs_utf8_flag(name);
  c.size = data.size();
  // Taken before the header is put, since the central directory has to point at the header's first
  // byte.
  c.offset = offset_;
  c.crc = static_cast<std::uint32_t>(crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), data.size()));
  if (auto d = codec_->deflate_raw(data); !d) return d;
  std::string sealed_head;  // the salt and the password verifier before the data
  if (aes) {
    if (auto s = codec_->seal_ae2(password_.view(), sealed_head); !s) return s;
    c.crc = 0;  // AE-2: the CRC would let a guessed plaintext be checked without the password
  }
  const std::string& body = codec_->out;
  // `body` already ends with the 10 byte code, so 100 deflated bytes count as 16 + 2 + 100 + 10 =
  // 128.
  c.compressed = sealed_head.size() + body.size();
  const bool zip64 = c.size >= k32 || c.compressed >= k32;
  std::string h;
  le32(h, 0x04034b50);
  le16(h, zip64 ? 45 : aes ? 51 : 20);
  // Bit 0 marks encryption and bit 11 a UTF-8 name; both together give 0x0801.
  le16(h, static_cast<std::uint16_t>((aes ? 1 : 0) | (c.utf8 ? 1 << 11 : 0)));
  // 99 only says "AES"; the real method, 8, stands in the AES extra field.
  le16(h, aes ? 99 : 8);
  le16(h, 0);
  le16(h, kDosDate1980);
  le32(h, c.crc);
  le32(h, zip64 ? k32 : static_cast<std::uint32_t>(c.compressed));
  le32(h, zip64 ? k32 : static_cast<std::uint32_t>(c.size));
  le16(h, static_cast<std::uint16_t>(name.size()));
  // Has to equal what is appended after the name: the ZIP64 field has 2 + 2 + 8 + 8 = 20 bytes and
  // carries both sizes even if just one is too large.
  le16(h, static_cast<std::uint16_t>((zip64 ? 20 : 0) + (aes ? 11 : 0)));
  h += name;
  if (zip64) {
    le16(h, 0x0001);
    le16(h, 16);
    le64(h, c.size);
    le64(h, c.compressed);
  }
  if (aes) ae_extra(h);
  if (auto w = put(h); !w) return w;
  if (auto w = put(sealed_head); !w) return w;
  if (auto w = put(body); !w) return w;
  entries_.push_back(std::move(c));
  return {};
}

PageResult<void> ZipWriter::finish() {
  const bool aes = !password_.view().empty();
  const std::uint64_t cd_start = offset_;
  for (const Central& c : entries_) {
    // Unlike the local header, this field holds only the values that do not fit, in this fixed
    // order. A small entry at 5 GiB has just its offset here: 8 bytes, or 12 with id and length.
    std::string extra64;
    if (c.size >= k32) le64(extra64, c.size);
    if (c.compressed >= k32) le64(extra64, c.compressed);
    if (c.offset >= k32) le64(extra64, c.offset);
    const bool zip64 = !extra64.empty();
    std::string h;
    le32(h, 0x02014b50);
    le16(h, kMadeByUnix);
    le16(h, zip64 ? 45 : aes ? 51 : 20);
    le16(h, static_cast<std::uint16_t>((aes ? 1 : 0) | (c.utf8 ? 1 << 11 : 0)));
    le16(h, aes ? 99 : 8);
    le16(h, 0);
    le16(h, kDosDate1980);
    le32(h, c.crc);
    le32(h, c.compressed >= k32 ? k32 : static_cast<std::uint32_t>(c.compressed));
    le32(h, c.size >= k32 ? k32 : static_cast<std::uint32_t>(c.size));
    le16(h, static_cast<std::uint16_t>(c.name.size()));
    le16(h, static_cast<std::uint16_t>((zip64 ? 4 + extra64.size() : 0) + (aes ? 11 : 0)));
    le16(h, 0);  // comment
    le16(h, 0);  // disk
    le16(h, 0);  // internal attributes
    le32(h, kMode0644);
    le32(h, c.offset >= k32 ? k32 : static_cast<std::uint32_t>(c.offset));
    h += c.name;
    if (zip64) {
      le16(h, 0x0001);
      le16(h, static_cast<std::uint16_t>(extra64.size()));
      h += extra64;
    }
    if (aes) ae_extra(h);
    if (auto w = put(h); !w) return w;
  }
  const std::uint64_t cd_size = offset_ - cd_start;
  const std::uint64_t count = entries_.size();
  std::string e;
  // 0xFFFF is itself the marker in the 16-bit count, so 65535 entries already need the ZIP64
  // records.
  if (count >= 0xFFFF || cd_start >= k32 || cd_size >= k32) {
    // The record is the first thing in `e`, so its position is the current offset; the locator
    // after it repeats this number.
    const std::uint64_t z64_at = offset_;
    le32(e, 0x06064b50);
    // The length of the record without its signature and this field: 56 - 12.
    le64(e, 44);
    le16(e, kMadeByUnix);
    le16(e, 45);
    le32(e, 0);
    le32(e, 0);
    le64(e, count);
    le64(e, count);
    le64(e, cd_size);
    le64(e, cd_start);
    le32(e, 0x07064b50);
    le32(e, 0);
    le64(e, z64_at);
    le32(e, 1);
  }
  // Written in either case and last, because readers search for it from the end of the file.
  le32(e, 0x06054b50);
  le16(e, 0);
  le16(e, 0);
  le16(e, count >= 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(count));
  le16(e, count >= 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(count));
  le32(e, cd_size >= k32 ? k32 : static_cast<std::uint32_t>(cd_size));
  le32(e, cd_start >= k32 ? k32 : static_cast<std::uint32_t>(cd_start));
  le16(e, 0);
  if (auto w = put(e); !w) return w;
  return flush();
}

}  // namespace sorvel
