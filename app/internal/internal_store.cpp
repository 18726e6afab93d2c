#include "app/internal/internal_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <system_error>

#include "app/pages/secret.h"
#include "app/vault/vault_state.h"
#include "core/pages/text.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

core::IoError os_error(const std::error_code& ec) {
  return core::IoError{ec.value(), ec.message()};
}

// One mutex per store file for the life of the process; the stores are few and fixed.
std::mutex& store_mutex(const fs::path& path) {
  static std::mutex registry_lock;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::error_code ec;
  fs::path key = fs::weakly_canonical(path, ec);
  if (ec) key = path.lexically_normal();
  std::lock_guard guard(registry_lock);
  auto& slot = registry[key.string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

core::IoError errno_error(int err) {
  return core::IoError{err, "I/O error: " + std::error_code(err, std::generic_category()).message()};
}

bool is_store_file(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

}  // namespace

std::expected<fs::path, std::string> internal_vault_root(const VaultState& state) {
  auto root = state.vault_path();
  if (!root) return std::unexpected(std::string("Vault not open"));
  return std::move(*root);
}

std::expected<SealedStoreAccess, std::string> sealed_store_access(const VaultState& state) {
  auto root = internal_vault_root(state);
  if (!root) return std::unexpected(std::move(root.error()));
  auto key = state.master_key();
  if (!key) return std::unexpected(std::string("Vault locked"));
  return SealedStoreAccess{std::move(*root), std::move(*key)};
}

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

std::optional<std::string> read_internal_file(const fs::path& path, core::ByteView key) {
  auto text = read_plain_internal_file(path);
  if (!text) return std::nullopt;
  std::string_view t = core::trim_unicode(*text);
  if (!t.starts_with(kSealedPrefix)) return text;
  auto plain = core::decrypt_string(key, t.substr(kSealedPrefix.size()));
  if (!plain) return std::nullopt;
  return std::string(plain->view());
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
    return std::unexpected(errno_error(errno));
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
  if ((!current || change->current_unparsable) && is_store_file(p.path)) {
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

}  // namespace

core::IoResult<void> change_internal_store(const fs::path& root, std::string_view name,
                                           StoreKind kind, core::ByteView key,
                                           const StoreEditFn& edit) {
  auto lock = lock_internal_store(internal_store_path(root, name));
  auto prepared = prepare_change(root, name, kind, key, edit);
  if (!prepared) return std::unexpected(prepared.error());
  return save_prepared(root, key, *prepared);
}

core::IoResult<void> change_internal_stores(const fs::path& root, core::ByteView key,
                                            const StoreChange& first, const StoreChange& second) {
  std::scoped_lock locks(store_mutex(internal_store_path(root, first.file_name)),
                         store_mutex(internal_store_path(root, second.file_name)));
  auto a = prepare_change(root, first.file_name, first.kind, key, first.edit);
  if (!a) return std::unexpected(a.error());
  auto b = prepare_change(root, second.file_name, second.kind, key, second.edit);
  if (!b) {
    forget_aside(*a);
    return std::unexpected(b.error());
  }
  // A second name for the first store's current file, so that it can be put back whole when
  // the second save fails.
  const fs::path previous = a->path.string() + ".previous";
  std::error_code ec;
  fs::remove(previous, ec);
  bool had_file = false;
  if (is_store_file(a->path)) {
    if (::link(a->path.c_str(), previous.c_str()) != 0) {
      const int err = errno;
      forget_aside(*a);
      forget_aside(*b);
      return std::unexpected(errno_error(err));
    }
    had_file = true;
  }
  if (auto saved = save_prepared(root, key, *a); !saved) {
    forget_aside(*b);
    if (had_file) fs::remove(previous, ec);
    return saved;
  }
  if (auto saved = save_prepared(root, key, *b); !saved) {
    if (had_file)
      fs::rename(previous, a->path, ec);
    else
      fs::remove(a->path, ec);
    forget_aside(*a);
    return saved;
  }
  if (had_file) fs::remove(previous, ec);
  return {};
}

}  // namespace sorvel
