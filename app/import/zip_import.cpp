#include "app/import/zip_import.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <memory>

#include <fmt/core.h>

#include "core/util/random.h"
#include "core/vault/atomic_write.h"

namespace sorvel {

namespace fs = std::filesystem;

PageResult<ImportTempDir> ImportTempDir::create(const fs::path& root) {
  const fs::path base = root / ".zuzovidodod" / "tmp";
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return std::unexpected(PageError::io(ec));
  fs::permissions(base, fs::perms::owner_all, ec);
  if (ec) return std::unexpected(PageError::io(ec));
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 65536; ++attempt) {
    std::string name = "import-";
    while (name.size() < 13) {
      std::uint8_t b = 0;
      if (!core::fill_random(std::span(&b, 1))) return std::unexpected(PageError::io("random source failed"));
      if (b < 248) name += kChars[b % kChars.size()];  // 248 = 4 * 62: no character drawn more often
    }
    fs::path p = base / name;
    if (::mkdir(p.c_str(), 0700) == 0) return ImportTempDir(std::move(p));
    if (errno != EEXIST) return std::unexpected(PageError::io(std::error_code(errno, std::generic_category())));
  }
  return std::unexpected(PageError::io("too many temporary files exist"));
}

ImportTempDir::~ImportTempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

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
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return std::unexpected(PageError::io(fmt::format("invalid zip: {}", text)));
  }
  const bool with_password = password && !password->empty();
  const std::string pass = with_password ? std::string(*password) : std::string();
  std::uint64_t used = 0;
  const zip_int64_t n = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto idx = static_cast<zip_uint64_t>(i);
    std::unique_ptr<zip_file_t, ZipFileCloser> f(
        with_password ? zip_fopen_index_encrypted(za.get(), idx, 0, pass.c_str()) : zip_fopen_index(za.get(), idx, 0));
    if (!f) return std::unexpected(PageError::io(fmt::format("zip entry error: {}", zip_strerror(za.get()))));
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
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), idx, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > remaining) {
      return std::unexpected(limit_error());
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(PageError::io(ec));
    auto fd = core::create_private_temp(target);
    if (!fd) return std::unexpected(PageError::io(fd.error()));
    std::array<char, 65536> buf;
    std::uint64_t copied = 0;
    for (;;) {
      zip_int64_t got = zip_fread(f.get(), buf.data(), buf.size());
      if (got < 0) return std::unexpected(PageError::io(fmt::format("zip entry error: {}", zip_file_strerror(f.get()))));
      if (got == 0) break;
      copied += static_cast<std::uint64_t>(got);
      if (copied > remaining) return std::unexpected(limit_error());
      for (zip_int64_t off = 0; off < got;) {
        ssize_t w = ::write(fd->get(), buf.data() + off, static_cast<std::size_t>(got - off));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return std::unexpected(PageError::io(std::error_code(errno, std::generic_category())));
        off += w;
      }
    }
    used += copied;
  }
  return {};
}

}  // namespace sorvel
