/*
 * Carries out the share commands by joining the vault, the page files, the share cryptography and
 * the share service. Creating a share decrypts a page, seals the page or one secret block under an
 * access code and uploads the package. Opening and previewing parse a reference and take the
 * package from the `KeptShares` passed in. Both imports end in one helper that writes a new page,
 * indexes it and records it for commit. Failures come back as `ShareError`, and decrypted text and
 * keys are cleared once a step is done with them.
 */
#include "app/share/sharing.h"

#include "app/git/git_state.h"
#include "app/pages/page_write.h"
#include "app/pages/secret.h"
#include "app/search/indexing.h"
#include "app/share/share_content.h"
#include "app/share/kept_shares.h"
#include "app/share/share_identity.h"
#include "app/vault/vault_state.h"
#include "core/share/share_open.h"
#include "core/util/json.h"
#include "core/util/log.h"
#include "core/vault/settings_file.h"

namespace sorvel {
namespace {

using core::SecretBytes;
using core::SecretString;
using core::ShareError;
using core::ShareResult;

constexpr std::string_view kSharingLog = "sorvel_lib::commands::share";
// The last instant RFC 3339 can write: 9999-12-31T23:59:59Z.
constexpr std::int64_t kLastWritableSecond = 253'402'300'799;

// The clock set in the options wins, so a caller can fix the time used for expiry; otherwise the
// system clock is used.
const core::Clock& clock_of(const ShareServiceOptions& service) {
  return service.clock ? *service.clock : core::SystemClock::instance();
}

// The vault's root and master key, obtained together. Whoever holds it clears the key as soon as
// the last use is over.
struct VaultAccess {
  std::filesystem::path root;
  SecretBytes key;
};

// Either part missing is reported as a locked vault, so callers never see a root without a key.
ShareResult<VaultAccess> vault_access(const VaultState& vault) {
  auto root = vault.vault_path();
  if (!root) return std::unexpected(ShareError::vault_locked());
  auto key = vault.master_key();
  if (!key) return std::unexpected(ShareError::vault_locked());
  return VaultAccess{std::move(*root), std::move(*key)};
}

struct HostedCredentials {
  SecretString token;
  std::string device_id;
};

// The sign-in check comes first: `ensure_share_identity` may write a new identity file, and that
// should not happen for a vault that cannot share. A missing and an empty credential are treated
// alike.
ShareResult<HostedCredentials> hosted_credentials(const std::filesystem::path& root) {
  core::VaultConfig config = core::read_config(root);
  if (!config.account_credential || config.account_credential->empty())
    return std::unexpected(ShareError::server(std::string(kNotSignedIn)));
  SecretString token = SecretString::take(*config.account_credential);
  auto identity = ensure_share_identity(root);
  if (!identity) return std::unexpected(ShareError::io("I/O error: " + identity.error().message));
  return HostedCredentials{std::move(token), std::move(identity->device_id)};
}

// The page body with its secret blocks in plain text.
ShareResult<SecretString> decrypt_page_content(const Page& page, MasterKey key) {
  // A page is either encrypted as a whole, where a failure is an error, or has single sealed
  // blocks. The block call reports no error, so `seal_for_share` has to look for blocks that are
  // still sealed.
  if (page.meta.encrypted) {
    auto plain = decrypt_full_body(page.content, key);
    if (!plain) return std::unexpected(ShareError::encryption(plain.error().message()));
    return SecretString::take(*plain);
  }
  std::string plain = decrypt_secret_blocks(page.content, key);
  return SecretString::take(plain);
}

// Looks only at the block headers and stops at the first sealed one.
bool any_block_sealed(std::string_view content) {
  for (const SecretBlockHeader& h : scan_secret_block_headers(content))
    if (h.sealed) return true;
  return false;
}

// Without a secret label the whole page is packed with its title, tags and folder; with one, only
// that block's fields and label are. `content` must already be decrypted.
ShareResult<core::SharePackage> seal_for_share(const Page& page, std::string_view content,
                                               const CreateShareRequest& request, std::string_view code,
                                               const core::Clock& clock) {
  if (!request.secret_label) {
    // One block that stayed sealed stops the whole share, since the recipient has no vault key to
    // read it with.
    if (any_block_sealed(content)) return std::unexpected(ShareError::encryption(std::string(kSealedBlockLeft)));
    std::string shared = replace_media_images(content);
    SecretString wiped = SecretString::take(shared);
    auto expiry = share_expiry(request.expires_hours, clock);
    if (!expiry) return std::unexpected(expiry.error());
    return core::seal_page_share(code, page.meta.title, page.meta.tags, page.meta.folder, wiped.view(), *expiry,
                                 clock);
  }
  auto body = find_secret_block_body(content, *request.secret_label);
  // The label has to equal the block's label exactly, or the request fails here.
  if (!body) return std::unexpected(ShareError::secret_not_found(*request.secret_label));
  SecretString wiped = SecretString::take(*body);
  // The same check for a single block: without it, ciphertext would be parsed as fields and shared
  // as if it were the secret.
  if (is_sealed_body(wiped.view())) return std::unexpected(ShareError::encryption(std::string(kSealedBlockLeft)));
  std::vector<core::SecretField> fields = parse_secret_fields(wiped.view());
  auto expiry = share_expiry(request.expires_hours, clock);
  if (!expiry) return std::unexpected(expiry.error());
  // The label travels unescaped. The importing side escapes it again when it builds the page body,
  // so sending it escaped would double the escape.
  auto sealed = core::seal_secret_share(code, shared_secret_label(*request.secret_label), fields, *expiry, clock);
  // The sealing call is over, so the field values are overwritten here whether it succeeded or
  // failed.
  for (core::SecretField& f : fields) core::secure_zero(f.value.data(), f.value.size());
  return sealed;
}

}  // namespace

// Turns a duration into an instant, with 0 meaning no expiry: 24 hours adds 86,400 seconds to the
// clock's present time.
ShareResult<std::optional<core::UtcTime>> share_expiry(std::uint32_t hours, const core::Clock& clock) {
  if (hours == 0) return std::optional<core::UtcTime>();
  core::UtcTime t = clock.now();
  // Widened before multiplying: in 32 bits the product would wrap from 1,193,047 hours on, giving
  // an expiry far too early. In 64 bits even the largest `hours` fits.
  t.secs += static_cast<std::int64_t>(hours) * 3600;
  // The last writable second itself is still accepted.
  if (t.secs > kLastWritableSecond)
    return std::unexpected(ShareError::encryption("the expiry lies beyond the year 9999"));
  return std::optional<core::UtcTime>(t);
}

// The steps run from cheap to costly: access code, vault, sign-in, page, sealing, then upload.
// Each failure returns at once, so nothing reaches the service unless a complete package exists.
ShareResult<std::string> create_share(const VaultState& vault, const CreateShareRequest& request,
                                      const ShareServiceOptions& service) {
  // An absent password selects the link-only form, where the generated code is handed back as part
  // of the URL.
  const bool link_only = !request.password;
  SecretString code;
  if (link_only) {
    auto generated = core::generate_access_code();
    if (!generated) return std::unexpected(generated.error());
    code = std::move(*generated);
  } else {
    code = SecretString(*request.password);
  }
  auto access = vault_access(vault);
  if (!access) return std::unexpected(access.error());
  auto hosted = hosted_credentials(access->root);
  if (!hosted) return std::unexpected(hosted.error());
  auto page = read_page_file(access->root, request.path);
  if (!page) return std::unexpected(ShareError::from_page_error(page.error()));
  auto content = decrypt_page_content(*page, access->key.span());
  // Cleared before the result is checked, so the key is gone on the failure path too. Nothing
  // below needs it.
  access->key.clear();
  if (!content) return std::unexpected(content.error());
  auto package = seal_for_share(*page, content->view(), request, code.view(), clock_of(service));
  // The same order again: the plain text goes before the sealing result is looked at, and only the
  // package is used from here on.
  content->clear();
  if (!package) return std::unexpected(package.error());
  // A recipient address given with a link-only request is ignored.
  const std::optional<std::string> recipient = link_only ? std::nullopt : request.recipient_email;
  // The access code is not among the arguments. For a link-only share it is added to the URL
  // afterwards, behind "#", a part that browsers do not send to the server.
  auto created = upload_share(service, recipient, hosted->token.view(), hosted->device_id, *package,
                              request.burn_after_reading);
  if (!created) return std::unexpected(created.error());
  // g++ 12 -Wrestrict: a false report (memcpy overlap, char_traits.h) for literal + string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  if (link_only) created->url += "#" + std::string(code.view());
#pragma GCC diagnostic pop
  std::string out = share_created_json(*created);
  // For a link-only share this URL contains the access code. The JSON already holds the text to
  // return, so this copy is overwritten.
  core::secure_zero(created->url.data(), created->url.size());
  return out;
}

// A typed password takes precedence over a code carried in the reference, which is used only when
// `password` is empty.
ShareResult<std::string> open_share(std::string_view reference, std::string_view password,
                                    const ShareServiceOptions& service, KeptShares& kept) {
  auto ref = core::parse_share_reference(reference);
  if (!ref) return std::unexpected(ref.error());
  // `value_or` returns a temporary string that lives to the end of this statement. Keeping the
  // view in a variable of its own would leave it dangling.
  SecretString code(password.empty() ? std::string_view(ref->access_code.value_or("")) : password);
  // Has to come after `code` is built, which reads this string.
  if (ref->access_code) core::secure_zero(ref->access_code->data(), ref->access_code->size());
  // Checked before the package is requested, so a missing code costs no fetch.
  if (code.empty()) return std::unexpected(ShareError::invalid_package("this share needs its access code"));
  auto package = kept.package(service, ref->id);
  if (!package) return std::unexpected(package.error());
  return core::open_share_package(*package, code.view(), clock_of(service).now());
}

// Needs no access code: it reads only what the package shows without being opened.
ShareResult<std::string> preview_share(std::string_view reference, const ShareServiceOptions& service,
                                       KeptShares& kept) {
  auto ref = core::parse_share_reference(reference);
  if (!ref) return std::unexpected(ref.error());
  // A full link may be pasted here too; its code is not needed and is wiped at once.
  if (ref->access_code) core::secure_zero(ref->access_code->data(), ref->access_code->size());
  auto package = kept.package(service, ref->id);
  if (!package) return std::unexpected(package.error());
  return core::share_preview_json(ref->id, *package, clock_of(service).now());
}

namespace {

// Seals, writes and (with tags) tags the new page; indexes and records it with its plain body.
ShareResult<Page> write_imported_page(const VaultState& vault, SearchState& search, GitState& git,
                                      std::string_view title, const std::vector<std::string>& tags,
                                      std::string_view folder, std::string_view body) {
  auto access = vault_access(vault);
  if (!access) return std::unexpected(access.error());
  PageChangeSink sink;
  sink.index = [&](const Page& page) { index_page_logged(page, search); };
  sink.record = [&](std::string_view message) {
    // A failure to record is logged and does not fail the import.
    if (auto recorded = commit_after_change(git, message); !recorded)
      log::warn(kSharingLog, "[share] recording the import for commit failed: {}",
                recorded.error().message());
  };
  PageWriteContext ctx;
  ctx.root = access->root;
  // A span into `access->key`, not a key of its own. `access` must therefore outlive the write,
  // and the key may be cleared only after `write_page` returns.
  ctx.key = access->key.span();
  ctx.sink = &sink;
  auto written =
      write_page(ctx, NewPage{std::string(title), std::string(folder)}, {}, [&](PageDraft& draft) {
        // The draft gets the readable body; the caller does no sealing itself.
        draft.set_plain_body(std::string(body));
        draft.meta.tags = tags;
        return true;
      });
  // Runs before the error check, so both outcomes leave the key cleared.
  access->key.clear();
  if (!written) {
    const PageWriteError& e = written.error();
    // Encryption failures are singled out to reach the user as such; the rest take the general
    // page mapping.
    if (e.kind == PageWriteError::Kind::Page && e.page.kind == core::PageError::Kind::Crypto)
      return std::unexpected(ShareError::encryption(e.page.message()));
    return std::unexpected(ShareError::from_page_error(e.to_page_error()));
  }
  return std::move(written->opened);
}

}  // namespace

// Title, tags, folder and content go through unchanged, unlike the label of an imported secret.
ShareResult<Page> import_shared_page(const VaultState& vault, SearchState& search, GitState& git,
                                     std::string_view title, const std::vector<std::string>& tags,
                                     std::string_view folder, std::string_view content) {
  return write_imported_page(vault, search, git, title, tags, folder, content);
}

ShareResult<Page> import_shared_secret(const VaultState& vault, SearchState& search, GitState& git,
                                       std::string_view label, const std::vector<core::SecretField>& fields,
                                       std::string_view folder) {
  // The sender chooses the label: a line break in it would split the opener, and the block,
  // no longer one, would be written unsealed.
  const std::string one_line = label_without_controls(label);
  // Only the body gets the escaped label. The page title below is the cleaned label without
  // escapes.
  std::string body = build_shared_secret_body(one_line, fields);
  SecretString wiped = SecretString::take(body);
  return write_imported_page(vault, search, git, one_line, {}, folder, wiped.view());
}

// Serves both steps of the registration: without a code it asks for one to be registered, with a
// code it verifies the address. Only the vault path is needed, so the master key is never fetched.
ShareResult<void> submit_share_email(const VaultState& vault, std::string_view email,
                                     const std::optional<std::string>& code, const ShareServiceOptions& service) {
  auto root = vault.vault_path();
  if (!root) return std::unexpected(ShareError::vault_locked());
  auto identity = ensure_share_identity(*root);
  if (!identity) return std::unexpected(ShareError::io("I/O error: " + identity.error().message));
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["device_id"] = identity->device_id;
  body["email"] = std::string(email);
  if (code) body["code"] = *code;
  auto sent = post_share_json(service, code ? "/api/v1/verify" : "/api/v1/register", core::dump_compact(body));
  // A refused or failed request returns before anything is recorded, leaving the stored state as
  // it was.
  if (!sent) return sent;
  // The service has already accepted the request, so a failed local save is logged and the call
  // still succeeds.
  if (auto kept = record_share_email(*root, email, code.has_value()); !kept)
    log::warn(kSharingLog, "[share] the e-mail registration state was not saved: {}",
              kept.error().message);
  return {};
}

}  // namespace sorvel
