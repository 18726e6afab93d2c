#include "app/import/vault_export.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <fmt/core.h>

#include "app/import/zip_writer.h"
#include "app/pages/listing.h"
#include "app/vault/vault_paths.h"
#include "core/crypto/aead.h"
#include "core/pages/text.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/log.h"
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

std::string decrypt_body_for_export(std::string_view body, MasterKey key) {
  auto plain = decrypt_full_body(body, key);
  if (plain) return std::move(*plain);
  log::warn("sorvel::export", "[secret] export full-body decrypt failed: {}", plain.error().message());
  return std::string(kPagePlaceholder);
}

std::vector<std::string_view> export_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::string_view rest = text; !rest.empty();) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  return lines;
}

std::string decrypt_blocks_for_export(std::string_view text, MasterKey key) {
  const std::vector<std::string_view> lines = export_lines(text);
  std::string out;
  bool first = true;
  auto line_out = [&](std::string_view s) {
    if (!first) out += '\n';
    first = false;
    out.append(s);
  };
  FenceState fence;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    bool toggled = track_fence(fence, line);
    if (toggled || fence.open() || !parse_secret_opener(line)) {
      line_out(line);
      continue;
    }
    line_out(line);
    std::size_t close = i + 1;
    while (close < lines.size() && core::trim_unicode(lines[close]) != ":::") ++close;
    if (close == lines.size()) {
      for (std::size_t j = i + 1; j < lines.size(); ++j) line_out(lines[j]);
      break;
    }
    std::string block;
    for (std::size_t j = i + 1; j < close; ++j) {
      if (j > i + 1) block += '\n';
      block.append(lines[j]);
    }
    std::string_view trimmed = core::trim_unicode(block);
    if (trimmed.starts_with(kSealedPrefix)) {
      auto plain = core::decrypt_string(key, trimmed.substr(kSealedPrefix.size()));
      if (plain) {
        line_out(plain->view());
      } else {
        log::warn("sorvel::export", "[secret] export decrypt failed, emitting placeholder: {}", plain.error().message());
        line_out(kSecretPlaceholder);
      }
    } else {
      line_out(block);
    }
    line_out(":::");
    i = close;
  }
  return out;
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
