/*
 * Stores attachments in a page folder's _media directory and reads them back. A save passes the
 * extension, folder, size and content checks, then takes the file name from a hash of the
 * plaintext and writes the bytes either as given or sealed. Reading tells the two forms apart by
 * the magic at the start of the file alone. The two resolvers turn a textual reference into a path
 * under the root and apply the same extension list as a save. Writes hold the working tree mutex.
 */
#include "app/pages/media.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fmt/core.h>

#include "app/pages/listing.h"
#include "app/pages/safe_path.h"
#include "core/crypto/aead.h"
#include "core/crypto/sealed.h"
#include "core/pages/text.h"
#include "core/sync/working_tree_lock.h"
#include "core/util/encoding.h"
#include "core/util/file.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace fs = std::filesystem;
using core::PageError;
using core::PageResult;

namespace {

// Lower case only: callers pass the extension through media_lower first. An entry added here also
// needs a branch in sniff, which otherwise answers false and makes saves of that type fail.
constexpr std::array<std::string_view, 7> kAllowed = {"jpg", "jpeg", "png", "gif",
                                                      "webp", "svg", "pdf"};

// Maps ASCII letters only, whatever the locale, and leaves other bytes alone: "PNG" becomes "png".
std::string media_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool allowed(std::string_view ext) {
  return std::find(kAllowed.begin(), kAllowed.end(), ext) != kAllowed.end();
}

// Compares signature bytes and does not parse the rest. The length tests come before the bytes are
// read, so empty or short input is a plain mismatch.
bool sniff(std::string_view ext, std::string_view b) {
  if (ext == "jpg" || ext == "jpeg") return b.size() >= 2 && b[0] == '\xFF' && b[1] == '\xD8';
  if (ext == "png") return b.size() >= 4 && b.substr(0, 4) == "\x89PNG";
  if (ext == "gif") return b.size() >= 4 && b.substr(0, 4) == "GIF8";
  // Bytes 4 to 7 are the RIFF size field and are not compared; "RIFF0000WEBP", exactly 12 bytes,
  // passes.
  if (ext == "webp") return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP";
  // SVG has no fixed signature: the tag may follow an XML prolog or comments, so the whole text is
  // searched. The match is case-sensitive.
  if (ext == "svg") return core::is_valid_utf8(b) && b.find("<svg") != std::string_view::npos;
  if (ext == "pdf") return b.size() >= 4 && b.substr(0, 4) == "%PDF";
  return false;
}

// Creates or replaces the file; empty data leaves an empty file. The caller holds the working tree
// mutex and has resolved the directory beforehand, since O_NOFOLLOW covers only the last path
// component.
PageResult<void> write_plain_file(const fs::path& p, std::span<const std::uint8_t> data) {
  // O_NOFOLLOW: an attachment name that is a link is refused, never written through.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(PageError::io(std::error_code(errno, std::generic_category())));
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    // A signal interrupted the call before any byte went out; the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so EIO takes its place. errno is saved here because close may
      // overwrite it.
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return std::unexpected(PageError::io(std::error_code(err, std::generic_category())));
    }
    // A short write is normal: the next turn goes on from the first byte not yet written.
    off += static_cast<std::size_t>(n);
  }
  // Some file systems report a delayed write error only at close, so its result counts as part of
  // the save.
  if (::close(fd) != 0)
    return std::unexpected(PageError::io(std::error_code(errno, std::generic_category())));
  return {};
}

}  // namespace

std::string media_size_text(std::uint64_t size) {
  // Units are powers of 1024: 1023 gives "1023 B", 1536 gives "1.5 KB" and 6291456 gives "6.0 MB".
  if (size >= 1048576) return fmt::format("{:.1f} MB", static_cast<double>(size) / 1048576.0);
  if (size < 1024) return fmt::format("{} B", size);
  return fmt::format("{:.1f} KB", static_cast<double>(size) / 1024.0);
}

std::string SavedMedia::to_json() const {
  std::string out = "{\"rel_path\":";
  write_json_string(out, rel_path);
  out += ",\"md_path\":";
  write_json_string(out, md_path);
  out += ",\"abs_path\":";
  write_json_string(out, abs_path);
  out += ",\"size\":" + std::to_string(size) + ",\"sealed\":" + (sealed ? "true" : "false") + "}";
  return out;
}

PageResult<SavedMedia> save_media_bytes(const fs::path& root, std::string_view folder,
                                        std::string_view bytes, std::string_view extension,
                                        std::uint64_t limit_bytes, bool seal,
                                        OptionalKey master_key) {
  std::string ext = media_lower(extension);
  if (!allowed(ext)) return std::unexpected(PageError::invalid_media("unsupported file type: ." + ext));
  // The same folder rule as every other attachment call: never into .git or the device-local
  // folder.
  if (auto v = validate_folder_path(folder); !v) return std::unexpected(v.error());
  // The vault's limit can lower the built-in cap but never raise it. A size equal to the limit
  // passes: 12 bytes pass a limit of 12 and fail one of 11, which the message's whole-number
  // division shows as 0 MB.
  std::uint64_t limit = std::min(limit_bytes, kMaxAttachmentBytes);
  if (bytes.size() > limit)
    return std::unexpected(PageError::invalid_media(fmt::format(
        "attachment too large: {} \xE2\x80\x94 this vault's limit is {} MB (Sorvel allows at most "
        "{} MB)",
        media_size_text(bytes.size()), limit / 1048576, 25)));
  if (!sniff(ext, bytes))
    return std::unexpected(PageError::invalid_media("file content does not match extension ." + ext));
  // Hashed before sealing, so the name depends on content and extension alone: saving the same
  // bytes in the same folder again, plain or sealed, lands on the same file and replaces it. Eight
  // digest bytes give 16 hex digits.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string name = core::hex_encode(std::span<const std::uint8_t>(digest, 8)) + "." + ext;
  // Resolved first: a folder on the way may be a link to the vault's internals.
  auto dir = safe_join_pages(root, std::string(folder) + "/_media");
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected(PageError::io(ec));
  fs::path file = *dir / name;
  if (seal) {
    if (!master_key)
      return std::unexpected(PageError::crypto("the vault must be unlocked to encrypt an attachment"));
    // Sealing finishes before the mutex is taken, so the lock covers only the write, and a failed
    // seal leaves an existing file as it was.
    auto sealed = core::seal_attachment(*master_key, core::as_bytes(bytes));
    if (!sealed) return std::unexpected(PageError::crypto(sealed.error().message()));
    std::lock_guard tree_lock(core::working_tree_mutex());
    if (auto w = write_plain_file(file, *sealed); !w) return std::unexpected(w.error());
  } else {
    std::lock_guard tree_lock(core::working_tree_mutex());
    if (auto w = write_plain_file(file, core::as_bytes(bytes)); !w) return std::unexpected(w.error());
  }
  // The size is that of the plaintext, even for a sealed file. abs_path differs from the real path
  // where that is not valid UTF-8.
  return SavedMedia{std::string(folder) + "/_media/" + name, "_media/" + name,
                    core::utf8_lossy(file.native()), bytes.size(), seal};
}

PageResult<MediaBytes> read_media_bytes(const fs::path& file, OptionalKey master_key) {
  auto data = core::read_whole_file(file);
  if (!data) return std::unexpected(PageError::io(data.error()));
  // A file without the magic, or shorter than it, is returned as it is and needs no key.
  if (data->size() < core::kSealedMagic.size() || !data->starts_with(core::kSealedMagic))
    return MediaBytes{std::move(*data), false};
  if (!master_key)
    return std::unexpected(
        PageError::crypto("this attachment is encrypted; unlock the vault to open it"));
  auto opened = core::open_attachment(*master_key, core::as_bytes(*data));
  if (!opened) return std::unexpected(PageError::crypto(opened.error().message()));
  return MediaBytes{std::string(opened->begin(), opened->end()), true};
}

PageResult<fs::path> resolve_media_file_path(const fs::path& root, std::string_view folder,
                                             std::string_view reference) {
  if (auto v = validate_folder_path(folder); !v) return std::unexpected(v.error());
  auto not_media = [&] {
    return std::unexpected(PageError::invalid_media("not a media path: " + std::string(reference)));
  };
  if (!reference.starts_with("_media/")) return not_media();
  std::string_view name = reference.substr(7);
  // The name must be a single component: both kinds of slash are refused, and the leading-dot rule
  // also rules out "." and "..".
  if (name.empty() || name.front() == '.' || name.find('/') != std::string_view::npos ||
      name.find('\\') != std::string_view::npos)
    return not_media();
  // Only the part after the last dot counts. "x" has no dot, gets an empty extension and is
  // refused by the list below.
  std::size_t dot = name.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : media_lower(name.substr(dot + 1));
  // The extension is echoed in the error text, so one that is not valid UTF-8 is emptied first;
  // the empty string then fails the list.
  if (!core::is_valid_utf8(ext)) ext.clear();
  if (!allowed(ext)) return std::unexpected(PageError::invalid_media("unsupported file type: ." + ext));
  // The name keeps its own letter case; lowering served only the check.
  return safe_join_pages(root,
                         std::string(core::trim_unicode(folder)) + "/_media/" + std::string(name));
}

PageResult<fs::path> resolve_media_checked(const fs::path& root, std::string_view rel_path) {
  // Splits at the first match: "general/_media/x.png" gives the folder "general" (at is 7) and, 8
  // characters on, the name "x.png". A second "/_media/" stays in the name, whose slash is then
  // refused. "_media/x.png" has no slash in front and does not match.
  std::size_t at = rel_path.find("/_media/");
  if (at == std::string_view::npos)
    return std::unexpected(PageError::invalid_media("path is not a media file"));
  return resolve_media_file_path(root, rel_path.substr(0, at),
                                 "_media/" + std::string(rel_path.substr(at + 8)));
}

}  // namespace sorvel
