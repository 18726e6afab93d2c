#include "app/import/vault_export.h"

#include <openssl/crypto.h>
#include <unistd.h>


#include "app/import/zip_writer.h"
#include "app/pages/listing.h"
#include "app/vault/vault_paths.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/vault/atomic_write.h"

namespace sorvel {

namespace fs = std::filesystem;

std::string ExportSummary::to_json() const {
  nlohmann::ordered_json o;
  o["pages_exported"] = pages_exported;
  o["secrets_exported"] = secrets_exported;
  o["file_path"] = file_path;
  return core::dump_compact(o);
}

void for_each_export_page(const fs::path& root, MasterKey key, std::stop_token stop,
                          const std::function<bool(const ExportPage&)>& on_page) {
  bool go = true;
  walk_page_files(
      root, root, PageWalkSkip::HiddenAndMedia,
      [&](const fs::path& full, std::string rel) {
        if (!go) return;
        auto text = core::read_utf8_file(full);
        if (!text) return;
        auto split = split_frontmatter(*text);
        if (!split) return;
        ExportPage page{rel, split->meta,
                        split->meta.encrypted ? decrypt_blocks_for_export(decrypt_body_for_export(split->body, key), key)
                                              : decrypt_blocks_for_export(split->body, key),
                        split->body};
        go = on_page(page);
        OPENSSL_cleanse(page.opened.data(), page.opened.size());
      },
      stop);
}

PageResult<ExportSummary> export_vault_archive(const fs::path& root, MasterKey key, const std::string& file_path,
                                               std::string_view password) {
  if (auto inside = ensure_export_outside_vault(root, file_path); !inside) return std::unexpected(inside.error());
  auto fd = core::create_private_temp(file_path);
  if (!fd) return std::unexpected(PageError::io(fd.error()));
  ExportSummary summary;
  summary.file_path = file_path;
  ZipWriter zip(fd->get(), password);
  std::optional<PageError> failed;
  for_each_export_page(root, key, {}, [&](const ExportPage& p) {
    summary.secrets_exported += find_secret_blocks(p.stored_body).size();
    PageMeta meta = p.meta.clone();
    meta.encrypted = false;
    auto page = serialize_frontmatter(meta, p.opened);
    if (!page) return true;
    auto added = zip.add(p.path, *page);
    OPENSSL_cleanse(page->data(), page->size());
    if (!added) {
      failed = added.error();
      return false;
    }
    ++summary.pages_exported;
    return true;
  });
  if (!failed) {
    if (auto f = zip.finish(); !f) failed = f.error();
  }
  if (!failed && ::fsync(fd->get()) != 0) {
    failed = PageError::io("zip finalize: " + std::error_code(errno, std::generic_category()).message());
  }
  if (failed) {
    // A truncated archive of opened pages is worse than none.
    fd->reset();
    std::error_code ec;
    fs::remove(file_path, ec);
    return std::unexpected(*failed);
  }
  return summary;
}

}  // namespace sorvel
