/*
 * Turns a plain body into its stored form and writes it to an existing or a new page. Both entry
 * points call stored_body first and reach the file layer only once it has succeeded.
 */
#include "app/pages/page_content.h"

#include "app/pages/secret.h"
#include "app/pages/secret_guard.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

// automatic implies encrypted: it is set only when the scan, not the caller, chose whole-body
// encryption.
struct StoredBody {
  std::string body;
  bool encrypted = false;
  bool automatic = false;
};

PageResult<StoredBody> stored_body(std::string_view plain, bool whole_body, MasterKey key) {
  StoredBody out;
  // With whole_body set the scan is skipped and automatic stays false. Otherwise one finding
  // encrypts the whole body, and none leaves only the secret blocks to be sealed.
  out.automatic = !whole_body && !scan_plaintext_secrets(plain).empty();
  out.encrypted = whole_body || out.automatic;
  auto body = out.encrypted ? encrypt_enc_v1(plain, key) : seal_secret_blocks(plain, key);
  if (!body) return std::unexpected(body.error());
  out.body = std::move(*body);
  return out;
}

}  // namespace

PageResult<Page> write_page_content(const fs::path& root, std::string_view path,
                                    std::string_view plain, bool whole_body,
                                    std::span<const std::uint8_t> key, const core::Clock& clock) {
  auto stored_as = stored_body(plain, whole_body, key);
  if (!stored_as) return std::unexpected(stored_as.error());
  auto stored = edit_page_file(
      root, path,
      [&](PageMeta& m, std::string& b) {
        m.encrypted = stored_as->encrypted;
        m.auto_encrypted = stored_as->automatic;
        // The move empties stored_as->body, so this callback can supply the body only once.
        b = std::move(stored_as->body);
      },
      clock);
  if (!stored) return std::unexpected(stored.error());
  stored->content = std::string(plain);
  return stored;
}

PageResult<Page> create_page_with_content(const fs::path& root, std::string_view title,
                                          std::string_view folder, std::string_view plain,
                                          std::span<const std::uint8_t> key,
                                          const core::Clock& clock) {
  // Stored before the file is made, so a page never shows an empty body first and a failure
  // leaves nothing behind.
  auto stored_as = stored_body(plain, false, key);
  if (!stored_as) return std::unexpected(stored_as.error());
  auto created = create_page_file(root, title, folder, stored_as->body, stored_as->encrypted,
                                  stored_as->automatic, clock);
  if (!created) return created;
  // Puts the plain text in the answer only; the file already holds the stored form.
  created->content = std::string(plain);
  return created;
}

}  // namespace sorvel
