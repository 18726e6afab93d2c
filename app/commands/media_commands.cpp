/*
 * Implements the media commands of a vault: taking in pictures and other attachments, previewing,
 * reading, deleting, sealing, measuring and exporting them. A file picked by path goes through
 * open_source_file, which holds it open while its location and size are checked, and later reads
 * use that same descriptor. The saving commands then get the size limit and key from
 * media_save_options and hand the bytes to the page library. Commands on stored media resolve the
 * vault root first, then the media path, and only then touch the file. Structured answers are
 * built as JSON text by hand, and successful changes to the vault go to record_change.
 */
#include "app/commands/media_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <set>

#include <fmt/core.h>

#include "app/commands/page_commands.h"
#include "app/pages/listing.h"
#include "app/pages/safe_path.h"
#include "app/vault/vault_paths.h"
#include "app/xdg/xdg_dirs.h"
#include "core/crypto/sealed.h"
#include "core/pages/text.h"
#include "core/util/encoding.h"
#include "core/util/utf8.h"
#include "core/vault/atomic_write.h"
#include "core/vault/settings_file.h"

namespace sorvel::commands {
namespace fs = std::filesystem;
using core::PageError;

namespace {

std::string os_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Changes ASCII letters only and ignores the locale. Bytes of multi-byte UTF-8 characters lie
// outside A to Z, so they pass through intact.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The text after the last dot of the file name, unless the dot begins the name.
std::string extension_of(const fs::path& p) {
  const std::string name = p.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return "";
  std::string ext = name.substr(dot + 1);
  // The extension ends up in JSON and error text, so one that is not valid UTF-8 counts as no
  // extension. The case is kept: "Cat.PNG" gives "PNG", and "notes." gives an empty string.
  return core::is_valid_utf8(ext) ? ext : "";
}

// Compares exactly, so the caller has to lower the extension first; "PNG" would be refused.
bool raster(std::string_view ext) {
  return ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "gif" || ext == "webp";
}

// The view borrows the key's memory, so the optional passed in must outlive every use of the
// result. The save commands meet this by keeping their options object in a local until they
// return.
OptionalKey key_view(const std::optional<core::SecretBytes>& k) {
  if (!k) return std::nullopt;
  return k->span();
}

// One MB here is 1048576 bytes. The size keeps one decimal, so 31457280 bytes reads "30.0 MB",
// while the limit is divided as an integer and shown whole.
PageError too_large(std::uint64_t size, std::uint64_t max) {
  return PageError::invalid_media(fmt::format(
      "attachment too large: {:.1f} MB \xE2\x80\x94 this vault's limit is {} MB (Sorvel allows at "
      "most {} MB)",
      static_cast<double>(size) / 1048576.0, std::min(max, kMaxAttachmentBytes) / 1048576, 25));
}

PageError image_too_large(std::uint64_t size) {
  return PageError::invalid_media(
      fmt::format("source image too large: {} bytes (max {})", size, kMaxImageSourceBytes));
}

// The lower-cased extension and the bytes of a picked picture: a raster type ("cannot
// transform .{} files" and `refusal_tail` otherwise) of at most 64 MiB, checked before reading.
PageResult<std::pair<std::string, std::string>> read_raster_source(const SourceFile& src,
                                                                   std::string_view source,
                                                                   std::string_view refusal_tail) {
  // The type is judged by the name the user gave, not by the resolved path, so a link called
  // "cat.png" counts as a png whatever its target is called.
  const std::string ext = lower(extension_of(fs::path(std::string(source))));
  if (!raster(ext))
    return std::unexpected(
        PageError::invalid_media("cannot transform ." + ext + " files" + std::string(refusal_tail)));
  if (src.size > kMaxImageSourceBytes) return std::unexpected(image_too_large(src.size));
  auto bytes = src.read_all();
  if (!bytes) return std::unexpected(bytes.error());
  // Extension first, bytes second. Both are strings, so swapping them at a call site would still
  // compile.
  return std::pair{ext, std::move(*bytes)};
}

// Callers may pass a result without testing it, since a failed save records nothing.
void record_added(const VaultServices& s, const PageResult<SavedMedia>& r) {
  if (r) record_change(s, "Added media: " + r->md_path);
}

// Expects a lower-case extension. An unknown or empty one falls back to the generic binary type.
std::string_view mime_of(std::string_view ext) {
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "pdf") return "application/pdf";
  return "application/octet-stream";
}

// Whether the file begins with the sealed-attachment marker (unreadable or short: no).
bool begins_sealed(const fs::path& p) {
  // O_NONBLOCK keeps the open from waiting if the path turns out to be a FIFO.
  core::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  char head[16];
  std::size_t got = 0;
  // A single read may return fewer bytes than asked for, so the loop gathers the header until it
  // is full or the file ends.
  while (got < sizeof head) {
    ssize_t n = ::read(fd.get(), head + got, sizeof head - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Comparing string views also compares lengths, so the buffer has to be exactly as long as the
  // marker.
  return got == sizeof head && std::string_view(head, got) == core::kSealedMagic;
}

// Replaces the attachment's bytes through a sibling and a rename, so a failure never leaves a
// cut-off file.
PageResult<void> replace_bytes(const fs::path& file, std::string_view bytes) {
  if (auto w = core::atomic_write(file, bytes); !w) return std::unexpected(PageError::io(w.error()));
  return {};
}

}  // namespace

PageResult<std::string> SourceFile::read_all() const {
  std::string out;
  // The stored size is only a hint for the allocation. The loop below runs to end of file, so a
  // file that has grown or shrunk since it was opened yields the bytes it has now.
  out.reserve(static_cast<std::size_t>(size));
  char buf[1 << 16];
  // Rewinding first lets the method be called more than once on the same descriptor. A source that
  // cannot seek, such as a pipe, fails here.
  if (::lseek(fd.get(), 0, SEEK_SET) < 0) return std::unexpected(PageError::io(os_text(errno)));
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // A signal may interrupt the read before any data arrives; that is no error, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(PageError::io(os_text(errno)));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Opens first and checks afterwards, so the location test and the size describe the very file that
// will be read. The descriptor stays with the returned SourceFile, and none of the contents have
// been read at this point.
PageResult<SourceFile> open_source_file(std::string_view path) {
  const std::string given(path);
  SourceFile f;
  // O_NONBLOCK: a FIFO or device named by the user must not stall the command.
  f.fd = core::UniqueFd(::open(given.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!f.fd.valid())
    return std::unexpected(PageError::invalid_media(
        fmt::format("cannot resolve path {}: {}", given, os_text(errno))));
  std::error_code ec;
  // The kernel's link for the descriptor names the opened file with symbolic links already
  // followed. Resolving the given path a second time could reach another file if the path changed
  // in between.
  f.resolved = fs::read_symlink("/proc/self/fd/" + std::to_string(f.fd.get()), ec);
  if (ec)
    return std::unexpected(
        PageError::invalid_media(fmt::format("cannot resolve path {}: {}", given, ec.message())));
  std::vector<fs::path> roots;
  if (auto home = desktop::home_dir()) roots.push_back(*home);
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR is treated like an unset one, and /tmp takes its place.
  roots.push_back(tmp != nullptr && tmp[0] != '\0' ? fs::path(tmp) : fs::path("/tmp"));
  // One matching root is enough. The test uses the resolved path, so a link in the home folder
  // that leads elsewhere is judged by its target.
  if (std::none_of(roots.begin(), roots.end(),
                   [&](const fs::path& r) { return lexically_inside(r, f.resolved); }))
    return std::unexpected(PageError::invalid_media(
        fmt::format("source path {} is outside allowed directories", given)));
  struct stat st {};
  if (::fstat(f.fd.get(), &st) != 0) return std::unexpected(PageError::io(os_text(errno)));
  f.size = static_cast<std::uint64_t>(st.st_size);
  f.regular = S_ISREG(st.st_mode);
  return f;
}

// Gathers what a save needs: the byte limit and the key, if there is one. A missing key is an
// error only when encryption was asked for, so plain saves get past this point without it.
PageResult<MediaSaveOptions> media_save_options(const VaultState& v, bool encrypt) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  // The settings are read on each call, so a changed limit applies to the next save.
  const std::uint32_t mb = core::read_config(*root).attachment_size_limit_mb;
  MediaSaveOptions o;
  o.key = v.master_key();
  if (encrypt && !o.key) return std::unexpected(PageError::vault_not_open());
  // A setting of 0 still allows 1 MiB, and values above 25 are cut to 25. So 5 gives 5242880 bytes
  // and 40 gives 26214400.
  o.max_bytes = mb == 0 ? 1048576 : std::uint64_t{std::min<std::uint32_t>(mb, 25)} * 1048576;
  return o;
}

// Saves bytes already in memory. Size is not tested here; the limit travels on to save_media_bytes
// with the data.
PageResult<SavedMedia> save_media(VaultState& v, const VaultServices& s, std::string_view folder,
                                  std::string_view data, std::string_view extension, bool encrypt) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  auto o = media_save_options(v, encrypt);
  if (!o) return std::unexpected(o.error());
  auto r = save_media_bytes(*root, folder, data, extension, o->max_bytes, encrypt, key_view(o->key));
  record_added(s, r);
  return r;
}

PageResult<SavedMedia> save_media_from_path(VaultState& v, const VaultServices& s,
                                            std::string_view folder, std::string_view source,
                                            bool encrypt) {
  // The source is opened before the vault is looked at, so a bad path is reported first when both
  // would fail.
  auto src = open_source_file(source);
  if (!src) return std::unexpected(src.error());
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  auto o = media_save_options(v, encrypt);
  if (!o) return std::unexpected(o.error());
  // Tests the fixed cap before reading, so a huge file is never loaded. The vault's own limit,
  // which may be lower, is passed to save_media_bytes below.
  if (src->size > kMaxAttachmentBytes) return std::unexpected(too_large(src->size, o->max_bytes));
  auto bytes = src->read_all();
  if (!bytes) return std::unexpected(bytes.error());
  auto r = save_media_bytes(*root, folder, *bytes, extension_of(fs::path(std::string(source))),
                            o->max_bytes, encrypt, key_view(o->key));
  record_added(s, r);
  return r;
}

// Describes a picked file without reading its contents and without needing a vault. A 2048-byte
// "Cat.PNG" gives {"name":"Cat.PNG","ext":"png","size":2048}.
PageResult<std::string> stat_source_file(std::string_view source) {
  auto src = open_source_file(source);
  if (!src) return std::unexpected(src.error());
  fs::path p{std::string(source)};
  // A path like "photos/" has an empty last part; its parent path is "photos", which supplies the
  // name.
  if (p.filename().empty()) p = p.parent_path();  // a trailing "/"
  std::string name = p.filename() == ".." ? "" : core::utf8_lossy(p.filename().native());
  std::string out = "{\"name\":";
  write_json_string(out, name);
  out += ",\"ext\":";
  write_json_string(out, lower(extension_of(p)));
  out += ",\"size\":" + std::to_string(src->size) + "}";
  return out;
}

PageResult<ImagePreview> preview_image_transform_bytes(std::string_view data, std::string_view extension,
                                                       const ImageTransformParams& params) {
  return build_image_preview(data, extension, params);
}

// Checks location, type and size before decoding anything, then returns the preview without
// touching a vault.
PageResult<ImagePreview> preview_image_transform_file(std::string_view source,
                                                      const ImageTransformParams& params) {
  auto src = open_source_file(source);
  if (!src) return std::unexpected(src.error());
  auto image = read_raster_source(*src, source, " \xE2\x80\x94 only raster images (PNG, JPEG, WebP, GIF)");
  if (!image) return std::unexpected(image.error());
  return build_image_preview(image->second, image->first, params);
}

// Unlike the variant that takes a path, this one neither lowers nor checks the extension; it
// reaches transform_image_file as given.
PageResult<SavedMedia> process_and_save_media_bytes(VaultState& v, const VaultServices& s,
                                                    std::string_view folder, std::string_view data,
                                                    std::string_view extension,
                                                    const ImageTransformParams& params, bool encrypt) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  auto o = media_save_options(v, encrypt);
  if (!o) return std::unexpected(o.error());
  auto r = transform_image_file(*root, folder, data, extension, params, o->max_bytes, encrypt,
                                key_view(o->key));
  record_added(s, r);
  return r;
}

PageResult<SavedMedia> process_and_save_media(VaultState& v, const VaultServices& s,
                                              std::string_view folder, std::string_view source,
                                              const ImageTransformParams& params, bool encrypt) {
  auto src = open_source_file(source);
  if (!src) return std::unexpected(src.error());
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  // Coming before the read, this makes an encrypted save without a key fail before a large picture
  // is loaded.
  auto o = media_save_options(v, encrypt);
  if (!o) return std::unexpected(o.error());
  auto image = read_raster_source(*src, source, "");
  if (!image) return std::unexpected(image.error());
  auto r = transform_image_file(*root, folder, image->second, image->first, params, o->max_bytes,
                                encrypt, key_view(o->key));
  record_added(s, r);
  return r;
}

// With include_data the whole file is read and returned as a data URL. Without it data_url stays
// empty, and the seal and size are found from the file's first bytes and its length, which is far
// cheaper for big attachments.
PageResult<std::string> read_media_data_url(VaultState& v, std::string_view folder,
                                            std::string_view md_path, bool include_data) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  // The key is kept in a local because the span passed on below points into it. It may be absent,
  // and then an empty key is passed.
  auto key = v.master_key();
  auto file = resolve_media_file_path(*root, folder, md_path);
  if (!file) return std::unexpected(file.error());
  const std::string name = core::utf8_lossy(file->filename().native());
  std::string ext = extension_of(*file);
  ext = lower(ext);
  std::string data_url;
  bool sealed = false;
  std::uint64_t size = 0;
  if (include_data) {
    auto content = read_media_bytes(*file, key ? OptionalKey(key->span()) : std::nullopt);
    if (!content) return std::unexpected(content.error());
    sealed = content->sealed;
    size = content->bytes.size();
    // Every type, SVG included, is handed out as an image or document data URL only; the
    // interface's policy lets a data URL render as an image, never as a frame or object.
    data_url = "data:" + std::string(mime_of(ext)) + ";base64," + core::base64_encode(content->bytes);
  } else {
    sealed = begins_sealed(*file);
    std::error_code ec;
    const auto len = fs::file_size(*file, ec);
    if (ec) return std::unexpected(PageError::io(ec));
    // A sealed file of 1044 bytes reports 1000. One of 44 bytes or fewer reports 0, because the
    // unsigned subtraction would otherwise wrap to a huge number.
    size = sealed ? (len > 44 ? len - 44 : 0) : len;
  }
  std::string out = "{\"data_url\":";
  write_json_string(out, data_url);
  out += sealed ? ",\"sealed\":true" : ",\"sealed\":false";
  out += ",\"size\":" + std::to_string(size) + ",\"name\":";
  write_json_string(out, name);
  out += ",\"ext\":";
  write_json_string(out, ext);
  out += ",\"rel_path\":";
  // Only the folder is trimmed: " Trips " with "_media/a.png" gives "Trips/_media/a.png".
  write_json_string(out, std::string(core::trim_unicode(folder)) + "/" + std::string(md_path));
  out += ",\"md_path\":";
  write_json_string(out, md_path);
  return out + "}";
}

// The result is meant as text: bytes in the path that are not valid UTF-8 are replaced, so such a
// path no longer matches the name on disk.
PageResult<std::string> resolve_media_path(VaultState& v, std::string_view folder,
                                           std::string_view md_path) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  auto file = resolve_media_file_path(*root, folder, md_path);
  if (!file) return std::unexpected(file.error());
  return core::utf8_lossy(file->native());
}

// Removes only the file. Pages that link to it are left as they are; media_references can list
// them beforehand.
PageResult<void> delete_media(VaultState& v, const VaultServices& s, std::string_view rel_path) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  auto file = resolve_media_checked(*root, rel_path);
  if (!file) return std::unexpected(file.error());
  std::error_code ec;
  // A file that is already gone is not an error, so deleting twice succeeds both times.
  if (fs::exists(*file, ec)) {
    fs::remove(*file, ec);
    if (ec) return std::unexpected(PageError::io(ec));
  }
  record_change(s, "Deleted media: " + std::string(rel_path));
  return {};
}

// Switches an attachment between its sealed and plain form under the same name, so links in pages
// keep working. The key is required in both directions, and a file already in the wanted form is
// not rewritten.
PageResult<SavedMedia> set_media_sealed(VaultState& v, const VaultServices& s,
                                        std::string_view rel_path, bool encrypt) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  auto key = v.master_key();
  if (!key) return std::unexpected(PageError::vault_not_open());
  auto file = resolve_media_checked(*root, rel_path);
  if (!file) return std::unexpected(file.error());
  // The bytes come back in plain form whether or not the file was sealed; the flag tells which
  // form is on disk.
  auto content = read_media_bytes(*file, key->span());
  if (!content) return std::unexpected(content.error());
  if (encrypt && !content->sealed) {
    auto sealed = core::seal_attachment(key->span(), core::as_bytes(content->bytes));
    if (!sealed) return std::unexpected(PageError::crypto(sealed.error().message()));
    if (auto w = replace_bytes(*file, std::string_view(reinterpret_cast<const char*>(sealed->data()),
                                                       sealed->size()));
        !w)
      return std::unexpected(w.error());
  } else if (!encrypt && content->sealed) {
    if (auto w = replace_bytes(*file, content->bytes); !w) return std::unexpected(w.error());
  }
  // The size reported is that of the plain bytes, also when the file on disk is now sealed and
  // longer.
  SavedMedia out{std::string(rel_path), "_media/" + core::utf8_lossy(file->filename().native()),
                 core::utf8_lossy(file->native()), content->bytes.size(), encrypt};
  // Wiping must follow the last use of the plain bytes: done earlier, the unsealing branch would
  // write zeros to the file.
  core::secure_zero(content->bytes.data(), content->bytes.size());
  record_change(s, std::string(encrypt ? "Encrypted" : "Decrypted") + " media: " + std::string(rel_path));
  return out;
}

// Counts the regular files directly inside each "_media" folder it reaches; folders within
// "_media" are not entered.
PageResult<std::string> media_usage(VaultState& v) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  std::uint64_t files = 0, bytes = 0;
  std::set<std::pair<dev_t, ino_t>> walked;  // a link back to an ancestor is walked once
  // Held in a std::function so that the lambda can call itself by name.
  std::function<PageResult<void>(const fs::path&)> walk = [&](const fs::path& dir) -> PageResult<void> {
    struct stat st {};
    // Device and inode together identify a folder whatever path led to it. If "Trips/loop" links
    // to the root, the root's pair is already in the set and the walk turns back instead of
    // recursing forever.
    if (::stat(dir.c_str(), &st) != 0 || !walked.insert({st.st_dev, st.st_ino}).second) return {};
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(PageError::io(ec));
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return std::unexpected(PageError::io(ec));
      struct stat es {};
      // stat follows links, so a linked folder is walked like a real one, while a dangling link is
      // skipped.
      if (::stat(it->path().c_str(), &es) != 0 || !S_ISDIR(es.st_mode)) continue;
      const std::string name = it->path().filename().string();
      if (name.starts_with('.')) continue;
      if (name != "_media") {
        if (auto r = walk(it->path()); !r) return r;
        continue;
      }
      fs::directory_iterator m(it->path(), ec);
      if (ec) return std::unexpected(PageError::io(ec));
      for (fs::directory_iterator mend; m != mend; m.increment(ec)) {
        if (ec) return std::unexpected(PageError::io(ec));
        struct stat fst {};
        if (::stat(m->path().c_str(), &fst) != 0 || !S_ISREG(fst.st_mode)) continue;
        struct stat own {};
        // The target decides whether an entry counts, but lstat supplies the size. A link to a 5
        // MB picture therefore adds one file and only the few bytes of the link itself.
        if (::lstat(m->path().c_str(), &own) != 0) return std::unexpected(PageError::io(os_text(errno)));
        ++files;
        bytes += static_cast<std::uint64_t>(own.st_size);
      }
    }
    return {};
  };
  if (auto r = walk(*root); !r) return std::unexpected(r.error());
  return fmt::format("{{\"files\":{},\"bytes\":{}}}", files, bytes);
}

PageResult<std::string> media_references(VaultState& v, std::string_view folder,
                                         std::string_view md_path) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  if (auto ok = validate_folder_path(folder); !ok) return std::unexpected(ok.error());
  // The slash keeps "Trips" from also matching pages in "Trips2".
  const std::string prefix = std::string(folder) + "/";
  // Two forms of Markdown link are searched: "](_media/a.png)" and, with a title after the target,
  // "](_media/a.png " up to the space. Including the closing character stops a longer target from
  // matching.
  const std::string a = "](" + std::string(md_path) + ")", b = "](" + std::string(md_path) + " ";
  std::vector<std::string> pages;
  std::uint64_t unchecked = 0;
  walk_pages(*root, *root, PageWalkSkip::HiddenAndMedia, [&](std::string rel, SplitPage page) {
    // Media paths are relative to the page's folder, so only its direct pages matter:
    // "Trips/day.md" passes, while "Trips/2024/day.md" has a further slash and is dropped.
    if (!rel.starts_with(prefix) || rel.find('/', prefix.size()) != std::string::npos) return;
    // The text of an encrypted page is not searched. Counting such pages tells the caller that the
    // list may be incomplete.
    if (page.meta.encrypted) {
      ++unchecked;
      return;
    }
    if (page.body.find(a) != std::string::npos || page.body.find(b) != std::string::npos)
      pages.push_back(std::move(rel));
  });
  // Sorting makes the answer independent of the order in which the folders were walked.
  std::sort(pages.begin(), pages.end());
  std::string out = "{\"pages\":[";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i) out += ',';
    write_json_string(out, pages[i]);
  }
  return out + "],\"unchecked_encrypted\":" + std::to_string(unchecked) + "}";
}

PageResult<void> export_media(VaultState& v, std::string_view rel_path, std::string_view dest) {
  auto root = page_vault_root(v);
  if (!root) return std::unexpected(root.error());
  const fs::path target(std::string{dest});
  // The destination is checked before the attachment is read, so a target refused here costs no
  // decryption.
  if (auto ok = ensure_export_outside_vault(*root, target); !ok) return ok;
  auto key = v.master_key();
  auto file = resolve_media_checked(*root, rel_path);
  if (!file) return std::unexpected(file.error());
  auto content = read_media_bytes(*file, key ? OptionalKey(key->span()) : std::nullopt);
  if (!content) return std::unexpected(content.error());
  auto fd = core::create_private_temp(target);
  if (!fd) return std::unexpected(PageError::io(fd.error()));
  std::size_t off = 0;
  // A write may accept only part of the data, so the offset moves by what was taken and the rest
  // is offered again.
  while (off < content->bytes.size()) {
    ssize_t n = ::write(fd->get(), content->bytes.data() + off, content->bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 does not set errno, so EIO is reported rather than a stale value.
    if (n <= 0) return std::unexpected(PageError::io(os_text(n < 0 ? errno : EIO)));
    off += static_cast<std::size_t>(n);
  }
  core::secure_zero(content->bytes.data(), content->bytes.size());
  // Written data may still sit in the system's cache; success is reported only once the sync has
  // gone through.
  if (::fsync(fd->get()) != 0) return std::unexpected(PageError::io(os_text(errno)));
  return {};
}

}  // namespace sorvel::commands
