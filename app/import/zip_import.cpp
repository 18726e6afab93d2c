#include "app/import/zip_import.h"

#include <unistd.h>
#include <zip.h>

#include <openssl/crypto.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include <fmt/core.h>

#include "app/import/winzip_aes.h"
#include "core/vault/atomic_write.h"

namespace sorvel {

namespace fs = std::filesystem;

namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The name as a path that stays below the archive's root; none for an unsafe one.
std::optional<fs::path> safe_entry_path(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // a drive prefix
  fs::path out;
  int depth = 0;
  for (const fs::path& part : fs::path(name)) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") continue;
    if (s == "..") {
      if (--depth < 0) return std::nullopt;
      out = out.parent_path();
      continue;
    }
    ++depth;
    out /= part;
  }
  return out;
}

bool below(const fs::path& base, const fs::path& p) {
  auto b = base.begin(), e = base.end();
  auto i = p.begin();
  for (; b != e; ++b, ++i) {
    if (i == p.end() || *i != *b) return false;
  }
  return i != p.end();
}

PageError limit_error() {
  return PageError::io(fmt::format("archive exceeds the {} byte import limit", kZipImportBudget));
}

PageError entry_error(std::string_view text) { return PageError::io(fmt::format("zip entry error: {}", text)); }

std::string zip_error_text(int code) {
  zip_error_t ze;
  zip_error_init_with_code(&ze, code);
  std::string text = zip_error_strerror(&ze);
  zip_error_fini(&ze);
  return text;
}

int aes_strength(const zip_stat_t& st) {
  if (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD)) return 0;
  switch (st.encryption_method) {
    case ZIP_EM_AES_128: return 1;
    case ZIP_EM_AES_192: return 2;
    case ZIP_EM_AES_256: return 3;
    default: return 0;
  }
}

// A WinZip AES entry read from its raw bytes and judged by its authentication code. libzip
// checks the CRC of every AE-2 entry of 20 bytes or more, but AE-2 leaves the CRC 0 (a CRC of
// the plain text would let a guess be checked without the password), so it refuses what 7-Zip
// and our own export write. An AE-1 entry's CRC is checked as well.
class AesEntry {
 public:
  AesEntry(const AesEntry&) = delete;
  AesEntry& operator=(const AesEntry&) = delete;
  ~AesEntry() {
    if (inflating_) inflateEnd(&zs_);
    OPENSSL_cleanse(buf_.data(), buf_.size());
  }

  static PageResult<std::unique_ptr<AesEntry>> open(zip_t* za, zip_uint64_t idx, const zip_stat_t& st,
                                                    std::string_view password) {
    const int strength = aes_strength(st);
    const zip_uint16_t method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : ZIP_CM_STORE;
    if (method != ZIP_CM_STORE && method != ZIP_CM_DEFLATE) {
      return std::unexpected(entry_error(zip_error_text(ZIP_ER_COMPNOTSUPP)));
    }
    if (!(st.valid & ZIP_STAT_COMP_SIZE)) return std::unexpected(entry_error(zip_error_text(ZIP_ER_INCONS)));
    std::unique_ptr<AesEntry> e(new AesEntry());
    e->raw_left_ = st.comp_size;
    e->file_.reset(zip_fopen_index(za, idx, ZIP_FL_ENCRYPTED));
    if (!e->file_) return std::unexpected(entry_error(zip_strerror(za)));
    std::vector<std::uint8_t> head(winzip_aes_salt_size(strength) + 2);
    if (auto r = e->read_raw(head.data(), head.size()); !r) return std::unexpected(r.error());
    else if (*r != head.size()) return std::unexpected(entry_error(zip_error_text(ZIP_ER_EOF)));
    std::array<std::uint8_t, 2> verifier{};
    const std::span<const std::uint8_t> salt(head.data(), head.size() - 2);
    if (!e->aes_.start(password, salt, strength, verifier)) return std::unexpected(entry_error("key derivation failed"));
    if (verifier[0] != head[head.size() - 2] || verifier[1] != head[head.size() - 1]) {
      return std::unexpected(entry_error(zip_error_text(ZIP_ER_WRONGPASSWD)));
    }
    if (method == ZIP_CM_DEFLATE) {
      if (inflateInit2(&e->zs_, -15) != Z_OK) return std::unexpected(entry_error(zip_error_text(ZIP_ER_ZLIB)));
      e->inflating_ = true;
    }
    e->want_crc_ = (st.valid & ZIP_STAT_CRC) && st.crc != 0;
    e->crc_expected_ = st.crc;
    return e;
  }

  // Plain bytes into `out`: their number, or 0 at the end once the entry proved sound.
  PageResult<std::size_t> read(std::span<char> out) {
    for (;;) {
      if (!inflating_ && pos_ < len_) {
        const std::size_t n = std::min(out.size(), len_ - pos_);
        std::memcpy(out.data(), buf_.data() + pos_, n);
        pos_ += n;
        return produced(out.data(), n);
      }
      if (inflating_ && !ended_ && pos_ < len_) {
        zs_.next_in = buf_.data() + pos_;
        zs_.avail_in = static_cast<uInt>(len_ - pos_);
        zs_.next_out = reinterpret_cast<Bytef*>(out.data());
        zs_.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&zs_, Z_NO_FLUSH);
        pos_ = len_ - zs_.avail_in;
        if (rc == Z_STREAM_END) {
          ended_ = true;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
          return std::unexpected(entry_error(zip_error_text(ZIP_ER_COMPRESSED_DATA)));
        }
        if (const std::size_t n = out.size() - zs_.avail_out; n > 0) return produced(out.data(), n);
        continue;
      }
      if (raw_end_) {
        if (inflating_ && !ended_) return std::unexpected(entry_error(zip_error_text(ZIP_ER_COMPRESSED_DATA)));
        if (auto done = finish(); !done) return std::unexpected(done.error());
        return 0;
      }
      if (auto r = refill(); !r) return std::unexpected(r.error());
    }
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;

  AesEntry() : buf_(kWinZipAesCodeSize + kChunk) {}

  // At most the entry's stored size: libzip checks a stored entry's raw bytes against its
  // plain size (which AES makes differ) once asked for more.
  PageResult<std::size_t> read_raw(std::uint8_t* to, std::size_t n) {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, raw_left_));
    std::size_t got = 0;
    while (got < n) {
      const zip_int64_t r = zip_fread(file_.get(), to + got, n - got);
      if (r < 0) return std::unexpected(entry_error(zip_file_strerror(file_.get())));
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    raw_left_ -= got;
    return got;
  }

  // The authentication code ends the raw bytes: the last ones read are held back until more
  // arrive, so that only ciphertext is decrypted and the code is what is left at the end.
  PageResult<void> refill() {
    std::memcpy(buf_.data(), tail_.data(), tail_len_);
    auto got = read_raw(buf_.data() + tail_len_, kChunk);
    if (!got) return std::unexpected(got.error());
    pos_ = len_ = 0;
    if (*got == 0) {
      raw_end_ = true;
      return {};
    }
    const std::size_t have = tail_len_ + *got;
    const std::size_t data = have > tail_.size() ? have - tail_.size() : 0;
    tail_len_ = have - data;
    std::memcpy(tail_.data(), buf_.data() + data, tail_len_);
    if (!aes_.decrypt({buf_.data(), data})) return std::unexpected(entry_error("decryption failed"));
    len_ = data;
    return {};
  }

  PageResult<void> finish() {
    std::array<std::uint8_t, kWinZipAesCodeSize> code{};
    if (tail_len_ != code.size() || !aes_.finish(code) || CRYPTO_memcmp(code.data(), tail_.data(), code.size()) != 0) {
      return std::unexpected(entry_error("authentication code mismatch"));
    }
    if (want_crc_ && crc_ != crc_expected_) return std::unexpected(entry_error(zip_error_text(ZIP_ER_CRC)));
    return {};
  }

  std::size_t produced(const char* p, std::size_t n) {
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(p), n));
    return n;
  }

  std::unique_ptr<zip_file_t, ZipFileCloser> file_;
  std::uint64_t raw_left_ = 0;
  WinZipAes aes_;
  z_stream zs_{};
  bool inflating_ = false, ended_ = false, raw_end_ = false;
  std::vector<std::uint8_t> buf_;  // decrypted bytes at [pos_, len_), not yet handed on
  std::size_t pos_ = 0, len_ = 0;
  std::array<std::uint8_t, kWinZipAesCodeSize> tail_{};
  std::size_t tail_len_ = 0;
  bool want_crc_ = false;
  std::uint32_t crc_ = 0, crc_expected_ = 0;
};

}  // namespace

PageResult<void> extract_zip_archive(const fs::path& zip, std::optional<std::string_view> password,
                                     const fs::path& dest, std::uint64_t budget) {
  int err = 0;
  std::unique_ptr<zip_t, ZipCloser> za(zip_open(zip.c_str(), ZIP_RDONLY, &err));
  if (!za) {
    if (err == ZIP_ER_OPEN || err == ZIP_ER_NOENT || err == ZIP_ER_READ) {
      int e = errno != 0 ? errno : ENOENT;
      return std::unexpected(PageError::io(std::error_code(e, std::generic_category())));
    }
    return std::unexpected(PageError::io(fmt::format("invalid zip: {}", zip_error_text(err))));
  }
  const bool with_password = password && !password->empty();
  const std::string pass = with_password ? std::string(*password) : std::string();
  std::uint64_t used = 0;
  std::array<char, 65536> buf;
  const zip_int64_t n = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto idx = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    const bool stated = zip_stat_index(za.get(), idx, 0, &st) == 0;
    std::unique_ptr<zip_file_t, ZipFileCloser> f;
    std::unique_ptr<AesEntry> aes;
    if (with_password && stated && aes_strength(st) != 0) {
      auto opened = AesEntry::open(za.get(), idx, st, pass);
      if (!opened) return std::unexpected(opened.error());
      aes = std::move(*opened);
    } else {
      f.reset(with_password ? zip_fopen_index_encrypted(za.get(), idx, 0, pass.c_str()) : zip_fopen_index(za.get(), idx, 0));
      if (!f) return std::unexpected(entry_error(zip_strerror(za.get())));
    }
    auto read = [&](std::span<char> out) -> PageResult<std::size_t> {
      if (aes) return aes->read(out);
      const zip_int64_t got = zip_fread(f.get(), out.data(), out.size());
      if (got < 0) return std::unexpected(entry_error(zip_file_strerror(f.get())));
      return static_cast<std::size_t>(got);
    };
    const char* raw = zip_get_name(za.get(), idx, 0);
    if (!raw) continue;
    std::string_view name(raw);
    auto rel = safe_entry_path(name);
    if (!rel) continue;
    const fs::path target = (dest / *rel).lexically_normal();
    if (!below(dest.lexically_normal(), target)) continue;
    std::error_code ec;
    if (name.ends_with('/') || name.ends_with('\\')) {
      fs::create_directories(target, ec);
      if (ec) return std::unexpected(PageError::io(ec));
      continue;
    }
    const std::uint64_t remaining = used > budget ? 0 : budget - used;
    if (stated && (st.valid & ZIP_STAT_SIZE) && st.size > remaining) return std::unexpected(limit_error());
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(PageError::io(ec));
    auto fd = core::create_private_temp(target);
    if (!fd) return std::unexpected(PageError::io(fd.error()));
    std::uint64_t copied = 0;
    for (;;) {
      auto got = read(buf);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) break;
      copied += *got;
      if (copied > remaining) return std::unexpected(limit_error());
      for (std::size_t off = 0; off < *got;) {
        ssize_t w = ::write(fd->get(), buf.data() + off, *got - off);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return std::unexpected(PageError::io(std::error_code(errno, std::generic_category())));
        off += static_cast<std::size_t>(w);
      }
    }
    used += copied;
  }
  return {};
}

}  // namespace sorvel
