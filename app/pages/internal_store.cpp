#include "app/pages/internal_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>

#include "app/pages/secret.h"
#include "app/pages/store_file_writer.h"
#include "core/crypto/aead.h"
#include "core/pages/text.h"
#include "core/util/encoding.h"
#include "core/util/json_scan.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

core::IoError os_error(const std::error_code& ec) {
  return core::IoError{ec.value(), ec.message()};
}

// What the layer keeps per store file for the life of the process (the stores are few and
// fixed): its lock, and for the raw sealed appends a work buffer and the element list, which
// only the lock's holder touches. The buffer holds nothing between appends: it is wiped at the
// end of each, and kept only so that the next one finds its pages already there.
struct StoreSlot {
  std::mutex mutex;
  core::SecretBytes buffer;
  std::vector<std::string_view> elements;
  StoreMemo memo;
};

StoreSlot& store_slot(const fs::path& path) {
  static std::mutex registry_lock;
  static std::map<std::string, std::unique_ptr<StoreSlot>> registry;
  std::error_code ec;
  fs::path key = fs::weakly_canonical(path, ec);
  if (ec) key = path.lexically_normal();
  std::lock_guard guard(registry_lock);
  auto& slot = registry[key.string()];
  if (!slot) slot = std::make_unique<StoreSlot>();
  return *slot;
}

std::mutex& store_mutex(const fs::path& path) { return store_slot(path).mutex; }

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

std::optional<std::string> read_plain_internal_file(const fs::path& path) {
  auto text = core::read_whole_file(path);
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> open_internal_text(std::string text, core::ByteView key) {
  if (!core::is_valid_utf8(text)) return std::nullopt;
  std::string_view t = core::trim_unicode(text);
  if (!t.starts_with(kSealedPrefix)) return text;
  auto plain = core::decrypt_string(key, t.substr(kSealedPrefix.size()));
  if (!plain) return std::nullopt;
  return std::string(plain->view());
}

std::optional<std::string> read_internal_file(const fs::path& path, core::ByteView key) {
  auto text = core::read_whole_file(path);
  if (!text) return std::nullopt;
  return open_internal_text(std::move(*text), key);
}

core::IoResult<std::string> seal_internal_text(std::string_view json_text, core::ByteView key) {
  auto sealed = core::encrypt_string(key, json_text);
  if (!sealed) return std::unexpected(core::IoError{0, sealed.error().message()});
  return std::string(kSealedPrefix) + *sealed;
}

core::IoResult<void> write_internal_file(const fs::path& path, std::string_view bytes) {
  auto w = core::atomic_write(path, bytes);
  if (!w) return std::unexpected(core::IoError{w.error().code, "I/O error: " + w.error().message});
  return {};
}

core::IoResult<void> save_sealed_store(const fs::path& root, std::string_view name,
                                       std::string_view json, core::ByteView key) {
  if (auto d = ensure_internal_dir(root); !d) return d;
  auto sealed = seal_internal_text(json, key);
  if (!sealed) return std::unexpected(sealed.error());
  return write_internal_file(internal_store_path(root, name), *sealed);
}

core::IoResult<void> save_plain_store(const fs::path& root, std::string_view name,
                                      std::string_view json) {
  if (auto d = ensure_internal_dir(root); !d) return d;
  return write_internal_file(internal_store_path(root, name), json);
}

bool is_internal_store_file(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

std::unique_lock<std::mutex> lock_internal_store(const fs::path& path) {
  return std::unique_lock<std::mutex>(store_mutex(path));
}

core::IoResult<fs::path> keep_internal_file_aside(const fs::path& path) {
  const std::string base = path.string() + ".unreadable";
  for (unsigned n = 0;; ++n) {
    const std::string aside = n == 0 ? base : base + "." + std::to_string(n);
    // A second name for the same file: it never replaces an existing one, and the store file
    // stays in place until a save replaces it.
    if (::link(path.c_str(), aside.c_str()) == 0) return fs::path(aside);
    if (errno == EEXIST) continue;
    return std::unexpected(store_io_error(errno));
  }
}

namespace {

// A change read and edited under the store's lock, not yet saved.
struct PreparedChange {
  fs::path path;
  std::string_view name;
  StoreKind kind;
  std::string json;
  std::optional<fs::path> aside;  // the current file, kept aside before the save
};

core::IoResult<PreparedChange> prepare_change(const fs::path& root, std::string_view name,
                                              StoreKind kind, core::ByteView key,
                                              const StoreEditFn& edit) {
  PreparedChange p{internal_store_path(root, name), name, kind, {}, {}};
  std::optional<std::string> current =
      kind == StoreKind::Sealed ? read_internal_file(p.path, key) : read_plain_internal_file(p.path);
  auto change = edit(current);
  if (!change) return std::unexpected(change.error());
  p.json = std::move(change->json);
  if ((!current || change->current_unparsable) && is_internal_store_file(p.path)) {
    auto kept = keep_internal_file_aside(p.path);
    if (!kept) return std::unexpected(kept.error());
    p.aside = std::move(*kept);
  }
  return p;
}

void forget_aside(const PreparedChange& p) {
  std::error_code ec;
  if (p.aside) fs::remove(*p.aside, ec);  // the store file is still the one kept aside
}

core::IoResult<void> save_prepared(const fs::path& root, core::ByteView key,
                                   const PreparedChange& p) {
  auto saved = p.kind == StoreKind::Sealed ? save_sealed_store(root, p.name, p.json, key)
                                           : save_plain_store(root, p.name, p.json);
  if (!saved) forget_aside(p);
  return saved;
}

core::IoResult<void> change_locked(const fs::path& root, std::string_view name, StoreKind kind,
                                   core::ByteView key, const StoreEditFn& edit) {
  auto prepared = prepare_change(root, name, kind, key, edit);
  if (!prepared) return std::unexpected(prepared.error());
  return save_prepared(root, key, *prepared);
}

// Wipes what an append used of the store's buffer, however it ends.
struct BufferWipe {
  core::SecretBytes& buffer;
  std::size_t used = 0;
  ~BufferWipe() { core::secure_zero(buffer.data(), std::min(used, buffer.size())); }
};

// Reads the whole regular file at `path` into the slot's buffer (grown, with room for
// `extra` bytes after it, when it is too small); none when it cannot be read so.
std::optional<std::size_t> read_into_buffer(StoreSlot& slot, BufferWipe& wipe,
                                            const fs::path& path, std::size_t extra) {
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // One byte more than the file and the room, so that the read that finds its end has room.
  const std::size_t want = static_cast<std::size_t>(st.st_size) + extra + 1;
  if (slot.buffer.size() < want) {
    // A quarter more, so that a store that grows by a few entries does not come back here.
    slot.buffer = core::SecretBytes(want + want / 4);
  }
  std::size_t got = 0;
  for (;;) {
    // A file that grew since its size was taken fills the room meant for the append: the full
    // change takes it instead.
    const std::size_t room = slot.buffer.size() - extra - got;
    if (room == 0) return std::nullopt;
    const ssize_t n = ::read(fd.get(), slot.buffer.data() + got, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    wipe.used = got;
  }
  return got;
}

// The append done in the slot's buffer, or none when the store is not in the shape it needs.
// The buffer ends as "enc:v1:" | Base64 of (nonce | the new text sealed | tag): the prefix and
// the nonce take the first 19 bytes, the new text follows them, and the Base64 is written over
// the sealed bytes from the last group back. The old text lies at or after byte 19 (its
// prefix was at least as long), and the kept elements only move towards the front.
std::optional<core::IoResult<void>> append_in_buffer(StoreSlot& slot, const fs::path& root,
                                                     const fs::path& path, core::ByteView key,
                                                     std::string_view element, std::size_t cap) {
  constexpr std::size_t kTextAt = kSealedPrefix.size() + core::kNonceLen;
  BufferWipe wipe{slot.buffer};
  // The new text outgrows the old by the element and a comma; its Base64 by a third more.
  const std::size_t extra = 2 * element.size() + 64;
  auto size = read_into_buffer(slot, wipe, path, extra);
  if (!size) return std::nullopt;
  std::uint8_t* buf = slot.buffer.data();
  const std::string_view file(reinterpret_cast<const char*>(buf), *size);
  if (!core::is_valid_utf8(file)) return std::nullopt;
  const std::string_view t = core::trim_unicode(file);
  if (!t.starts_with(kSealedPrefix)) return std::nullopt;
  const std::string_view encoded = t.substr(kSealedPrefix.size());
  std::uint8_t* message = buf + (encoded.data() - file.data());
  auto decoded = core::base64_decode_into(encoded, message);
  if (!decoded || *decoded < core::kNonceLen + core::kTagLen) return std::nullopt;
  if (!core::decrypt_nonce_prefixed_in_place(key, {message, *decoded})) return std::nullopt;
  const std::string_view old(reinterpret_cast<const char*>(message + core::kNonceLen),
                             *decoded - core::kNonceLen - core::kTagLen);
  // The reader checks the UTF-8 as the full read does.
  if (!core::json_array_elements(old, slot.elements)) return std::nullopt;

  const std::vector<std::string_view>& elements = slot.elements;
  const std::size_t total = elements.size() + 1;
  const std::size_t drop = total > cap ? total - cap : 0;  // the oldest, as keep_newest drops
  std::size_t text_size = 2 + element.size();
  for (std::size_t i = drop; i < elements.size(); ++i) {
    if (!core::is_compact_form(elements[i])) return std::nullopt;
    text_size += elements[i].size() + 1;
  }
  const std::size_t sealed_size = core::kNonceLen + text_size + core::kTagLen;
  const std::size_t out_size = kSealedPrefix.size() + core::base64_encoded_size(sealed_size);
  if (std::max(out_size, kSealedPrefix.size() + sealed_size) > slot.buffer.size())
    return std::nullopt;
  wipe.used = std::max({wipe.used, out_size, kSealedPrefix.size() + sealed_size});

  std::uint8_t* text = buf + kTextAt;
  std::size_t w = 0;
  text[w++] = '[';
  for (std::size_t i = drop; i < elements.size(); ++i) {
    std::memmove(text + w, elements[i].data(), elements[i].size());
    w += elements[i].size();
    text[w++] = ',';
  }
  std::memcpy(text + w, element.data(), element.size());
  w += element.size();
  text[w++] = ']';

  std::uint8_t* sealed = buf + kSealedPrefix.size();
  if (auto s = core::encrypt_with_random_nonce_in_place(key, {sealed, sealed_size}); !s)
    return core::IoResult<void>(std::unexpected(core::IoError{0, s.error().message()}));
  core::base64_encode_into({sealed, sealed_size}, reinterpret_cast<char*>(sealed));
  std::memcpy(buf, kSealedPrefix.data(), kSealedPrefix.size());
  if (auto d = ensure_internal_dir(root); !d) return d;
  return write_internal_file(path, std::string_view(reinterpret_cast<const char*>(buf), out_size));
}

}  // namespace

core::IoResult<void> change_internal_store(const fs::path& root, std::string_view name,
                                           StoreKind kind, core::ByteView key,
                                           const StoreEditFn& edit) {
  auto lock = lock_internal_store(internal_store_path(root, name));
  return change_locked(root, name, kind, key, edit);
}

core::IoResult<void> append_sealed_store_element(const fs::path& root, std::string_view name,
                                                 core::ByteView key, std::string_view element,
                                                 std::size_t cap, const StoreEditFn& full_edit) {
  const fs::path path = internal_store_path(root, name);
  StoreSlot& slot = store_slot(path);
  std::lock_guard lock(slot.mutex);
  if (cap > 0)
    if (auto done = append_in_buffer(slot, root, path, key, element, cap)) return *done;
  return change_locked(root, name, StoreKind::Sealed, key, full_edit);
}

StorePairLock lock_internal_stores(const fs::path& first, const fs::path& second) {
  std::unique_lock a(store_mutex(first), std::defer_lock);
  std::unique_lock b(store_mutex(second), std::defer_lock);
  std::lock(a, b);
  return {std::move(a), std::move(b)};
}

StoreMemo& internal_store_memo(const fs::path& path) { return store_slot(path).memo; }

}  // namespace sorvel
