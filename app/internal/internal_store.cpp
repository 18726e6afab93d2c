#include "app/internal/internal_store.h"

#include <sys/stat.h>

#include <cstdio>
#include <system_error>

#include "app/pages/secret.h"
#include "core/pages/text.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

core::IoError os_error(const std::error_code& ec) { return core::IoError{ec.value(), ec.message()}; }

}  // namespace

fs::path internal_store_path(const fs::path& root, std::string_view name) {
  return root / ".zuzovidodod" / "internal" / std::string(name);
}

core::IoResult<void> ensure_internal_dir(const fs::path& root) {
  const fs::path dir = root / ".zuzovidodod" / "internal";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(os_error(ec));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(core::IoError::from_errno(errno));
  if (::chmod(dir.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600) != 0)
    return std::unexpected(core::IoError::from_errno(errno));
  return {};
}

std::optional<std::string> read_internal_file(const fs::path& path, core::ByteView key) {
  auto text = core::read_whole_file(path);
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  std::string_view t = core::trim_unicode(*text);
  if (!t.starts_with(kSealedPrefix)) return std::move(*text);
  auto plain = core::decrypt_string(key, t.substr(kSealedPrefix.size()));
  if (!plain) return std::nullopt;
  return std::string(plain->view());
}

core::IoResult<std::string> seal_internal_text(std::string_view json_text, core::ByteView key) {
  auto sealed = core::encrypt_string(key, json_text);
  if (!sealed) return std::unexpected(core::IoError{0, sealed.error().message()});
  return std::string(kSealedPrefix) + *sealed;
}

core::IoResult<void> write_internal_file(const fs::path& path, std::string_view bytes,
                                         core::ByteView key) {
  std::error_code ec;
  if (fs::exists(path, ec) && !read_internal_file(path, key)) {
    const fs::path aside = path.string() + ".unreadable";
    if (!fs::exists(aside, ec)) (void)std::rename(path.c_str(), aside.c_str());
  }
  auto w = core::atomic_write(path, bytes);
  if (!w) return std::unexpected(core::IoError{w.error().code, "I/O error: " + w.error().message});
  return {};
}

}  // namespace sorvel
