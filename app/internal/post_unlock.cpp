#include "app/internal/post_unlock.h"

#include <bit>
#include <cstdlib>

#include <fmt/core.h>

#include "app/internal/device_registry.h"
#include "app/internal/store_access.h"
#include "app/internal/vault_stats.h"
#include "app/pages/internal_store.h"
#include "app/pages/memory_namespace.h"
#include "app/pages/page_write.h"
#include "app/pages/safe_path.h"
#include "app/search/indexing.h"
#include "app/vault/import_temp.h"
#include "app/vault/vault_state.h"
#include "core/pages/text.h"
#include "core/util/file.h"
#include "core/util/log.h"
#include "core/util/siphash.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPostUnlockLog = "sorvel_lib::commands::internal";
constexpr std::string_view kMemoryFolder = "ai/memory";

struct ListingError {
  std::string text;
};

// Every entry of a folder; a listing error, or an error of an entry's own type, ends it.
template <class OnEntry>
std::optional<ListingError> for_each_entry(const fs::path& dir, const LegacyEntryFault& fault,
                                           OnEntry on_entry) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return ListingError{ec.message()};
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return ListingError{ec.message()};
    fs::file_status own = it->symlink_status(ec);
    if (ec) return ListingError{ec.message()};
    if (fault) {
      if (auto injected = fault(it->path())) return ListingError{std::move(*injected)};
    }
    if (auto stop = on_entry(*it, own)) return stop;
  }
  if (ec) return ListingError{ec.message()};
  return std::nullopt;
}

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Moves the pages of one namespace folder; the moved pages' new paths go to `moved`.
std::optional<ListingError> migrate_namespace(const PageWriteContext& ctx, const fs::path& dir,
                                              const std::string& ns, const LegacyEntryFault& fault,
                                              std::vector<std::string>& moved) {
  const fs::path& root = ctx.root;
  const std::string target = std::string(kMemoryFolder) + "/" + ns;
  auto stop = for_each_entry(
      dir, fault,
      [&](const fs::directory_entry& e, fs::file_status) -> std::optional<ListingError> {
        std::error_code ec;
        if (!fs::is_regular_file(e.path(), ec) || e.path().extension() != ".md")
          return std::nullopt;
        const std::string name = e.path().filename().string();
        // A page whose name the target already holds stays where it is: nothing is overwritten or
        // deleted, and its folder then stays too.
        if (entry_exists(root / std::string(kMemoryFolder) / ns / name)) return std::nullopt;
        const std::string source = ".agent/" + ns + "/" + core::utf8_lossy(name);
        // Through the vault's path rules: a link that leads out of the vault is not followed.
        auto file = safe_join(root, source);
        if (!file) {
          log::warn(kPostUnlockLog, "Failed to migrate memory page {}: {}", source,
                    file.error().message());
          return std::nullopt;
        }
        auto page = write_page(ctx, ExistingPage{source, *file}, {}, [&](PageDraft& draft) {
          draft.move_to(target);
          return true;
        });
        if (!page) {
          log::warn(kPostUnlockLog, "Failed to migrate memory page {}: {}", source,
                    page.error().message());
          return std::nullopt;
        }
        moved.push_back(page->stored.path);
        return std::nullopt;
      });
  std::error_code ec;
  fs::remove(dir, ec);  // only when now empty
  return stop;
}

}  // namespace

std::string desktop_device_id(const fs::path& root) {
  const std::string& path = root.native();
  std::string bytes;
  std::uint64_t mix = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string_view part(path.data() + start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    bytes += part;
    mix = std::rotr(mix + part.size(), 2);
  }
  for (int b = 0; b < 8; ++b) bytes += static_cast<char>(mix >> (8 * b) & 0xff);
  return fmt::format("desktop-{:x}", core::siphash13(0, 0, bytes));
}

std::string desktop_name(const HostNameSource& source) {
  auto env = [&](const char* name) -> std::optional<std::string> {
    if (source.env) return source.env(name);
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
  for (const char* var : {"COMPUTERNAME", "HOSTNAME"}) {
    auto v = env(var);
    if (v && core::is_valid_utf8(*v)) return *v;
  }
  auto file = core::read_utf8_file(source.hostname_file);
  if (file) return std::string(core::trim_unicode(*file));
  return "Desktop";
}

std::size_t migrate_legacy_memory(const fs::path& root, const VaultState& vault,
                                  SearchState& search, const LegacyEntryFault& fault) {
  std::error_code ec;
  const fs::path memory = root / std::string(kMemoryFolder);
  const bool memory_existed = entry_exists(memory);
  fs::create_directories(memory, ec);

  std::vector<std::string> moved;
  std::optional<core::SecretBytes> key = vault.master_key();
  PageWriteContext ctx;
  ctx.root = root;
  if (key) ctx.key = key->span();
  ctx.clock = &vault.clock();
  const fs::path legacy = root / ".agent";
  // The legacy folder itself, not a link to one elsewhere.
  if (fs::symlink_status(legacy, ec).type() == fs::file_type::directory) {
    auto stop = for_each_entry(
        legacy, fault,
        [&](const fs::directory_entry& e, fs::file_status own) -> std::optional<ListingError> {
          if (own.type() != fs::file_type::directory) return std::nullopt;
          const std::string ns = core::utf8_lossy(e.path().filename().string());
          if (!validate_agent_namespace(ns)) return std::nullopt;
          return migrate_namespace(ctx, e.path(), ns, fault, moved);
        });
    fs::remove(legacy, ec);  // only when now empty
    // The pages moved before the error are indexed and announced like the others.
    if (stop) log::warn(kPostUnlockLog, "Legacy memory migration skipped: {}", stop->text);
  }

  if (moved.empty()) {
    if (!memory_existed) vault.emit("pages-changed");
    return 0;
  }
  log::info(kPostUnlockLog, "Migrated {} memory page(s) to ai/memory/", moved.size());
  std::vector<Page> pages;
  for (const auto& path : moved)
    if (auto page = read_page_file(root, path)) pages.push_back(std::move(*page));
  batch_index_pages(pages, search);
  vault.emit("pages-changed");
  return moved.size();
}

std::expected<void, std::string> post_unlock_init(VaultState& vault, SearchState& search,
                                                  const HostNameSource& host) {
  auto root = internal_vault_root(vault);
  if (!root) return std::unexpected(std::move(root.error()));
  remove_stale_import_temp_dirs(*root);
  migrate_legacy_memory(*root, vault, search);
  (void)upsert_device(*root, desktop_device_id(*root), desktop_name(host), "linux", "desktop",
                      vault.clock());
  take_stats_snapshot(*root, vault.clock());
  return {};
}

}  // namespace sorvel
