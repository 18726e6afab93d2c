/*
 * Turns a fetched package back into readable JSON in a fixed order: format version, Base64, key
 * derivation, decryption, UTF-8, sealed expiry, then the payload reader that the package type
 * selects. The first step that fails decides which ShareError the user sees, so moving a step
 * changes what is reported. Splitting a reference and writing a preview need no key and stand
 * apart from that path. No state is kept between calls, and the current time comes in from the
 * caller.
 */
#include "core/share/share_open.h"

#include "core/crypto/kdf.h"
#include "core/pages/text.h"
#include "core/util/encoding.h"
#include "core/util/json.h"
#include "core/util/record.h"
#include "core/util/utf8.h"

namespace sorvel::core {
namespace {

using nlohmann::ordered_json;

ShareError bad_id() { return ShareError::invalid_package("invalid share ID format"); }

// The ranges are spelled out so that the locale has no say and the bytes of a character such as
// "é" are simply refused.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The one key the expiry check looks at; every other key is skipped.
struct ExpiryCheck {
  std::optional<std::string> expires_at;
  static const RecordSchema& record_schema() {
    static const RecordSchema s{"struct ExpiryCheck",
                                {field<&ExpiryCheck::expires_at>("expires_at", Presence::Optional)}};
    return s;
  }
};

ordered_json fields_json(const std::vector<SecretField>& fields) {
  ordered_json a = ordered_json::array();
  for (const SecretField& f : fields) {
    ordered_json one = ordered_json::object();
    one["key"] = f.key;
    one["value"] = f.value;
    a.push_back(std::move(one));
  }
  return a;
}

// An opened share leaves the key out when there is no expiry, whereas the preview writes null.
void put_opened_expiry(ordered_json& o, const std::optional<UtcTime>& t) {
  if (t) o["expires_at"] = format_rfc3339(*t);
}

std::string opened_page(PagePayload& p) {
  ordered_json o = ordered_json::object();
  o["type"] = "page";
  o["title"] = std::move(p.title);
  ordered_json tags = ordered_json::array();
  for (std::string& t : p.tags) tags.push_back(std::move(t));
  o["tags"] = std::move(tags);
  o["folder"] = std::move(p.folder);
  o["content"] = p.content;
  // The content was copied into `o`, not moved like the title, so its buffer is still here to be
  // wiped. The copy has to come first.
  secure_zero(p.content.data(), p.content.size());
  put_opened_expiry(o, p.expires_at);
  return dump_compact(o);
}

std::string opened_secret(SecretPayload& p) {
  ordered_json o = ordered_json::object();
  o["type"] = "secret";
  o["label"] = std::move(p.label);
  o["fields"] = fields_json(p.fields);
  for (SecretField& f : p.fields) secure_zero(f.value.data(), f.value.size());
  put_opened_expiry(o, p.expires_at);
  return dump_compact(o);
}

}  // namespace

ShareResult<void> validate_share_id(std::string_view id) {
  // The limit counts bytes. As nothing but ASCII passes the loop, bytes and characters agree for
  // every accepted id.
  if (id.empty() || id.size() > kMaxShareIdLen) return std::unexpected(bad_id());
  for (char c : id)
    if (!ascii_alnum(c)) return std::unexpected(bad_id());
  return {};
}

ShareResult<ShareReference> parse_share_reference(std::string_view reference) {
  std::string_view text = trim_unicode(reference);
  ShareReference out;
  if (auto hash = text.find('#'); hash != std::string_view::npos) {
    // A bare trailing "#" leaves the code unset, not set to an empty string.
    if (hash + 1 < text.size()) out.access_code = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  if (auto q = text.find('?'); q != std::string_view::npos) text = text.substr(0, q);
  if (auto slash = text.rfind('/'); slash != std::string_view::npos) text = text.substr(slash + 1);
  if (auto ok = validate_share_id(text); !ok) return std::unexpected(ok.error());
  out.id = std::string(text);
  return out;
}

ShareResult<void> check_share_expiry(std::string_view plaintext, UtcTime now) {
  auto check = read_json_text<ExpiryCheck>(plaintext);
  if (!check || !check->expires_at) return {};
  auto at = parse_rfc3339(*check->expires_at);
  // An instant that does not parse passes here as well; the payload readers parse the same key and
  // refuse it with a message.
  if (!at) return {};
  if (now > *at) return std::unexpected(ShareError::expired());
  return {};
}

ShareResult<std::string> open_share_package(const SharePackage& package, std::string_view access_code,
                                            UtcTime now) {
  if (package.sorvel_share != kShareFormatVersion)
    return std::unexpected(ShareError::invalid_package("unsupported format version"));
  auto salt = base64_decode(package.salt);
  if (!salt) return std::unexpected(ShareError::invalid_package("invalid salt: " + salt.error()));
  auto sealed = base64_decode(package.payload);
  if (!sealed) return std::unexpected(ShareError::invalid_package("invalid payload: " + sealed.error()));
  auto key = derive_key(access_code, *salt);
  if (!key) return std::unexpected(ShareError::from_crypto_error(key.error()));
  // The length is checked only after the derivation, so a short payload costs as much as any.
  if (sealed->size() < kNonceLen + kTagLen) return std::unexpected(ShareError::decryption());
  auto plain = decrypt_nonce_prefixed(key->span(), *sealed);
  // The key is cleared before the result is looked at, so success and failure both leave it wiped.
  key->clear();
  if (!plain) return std::unexpected(ShareError::from_crypto_error(plain.error()));
  // This view borrows the buffer of `plain`, which must stay alive and unmoved until the payload
  // reader has returned.
  const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
  if (auto bad = first_invalid_utf8(text))
    return std::unexpected(ShareError::invalid_package("invalid UTF-8: invalid utf-8 sequence at byte " +
                                                       std::to_string(*bad)));
  // The sealed expiry decides here, not the readable one of the outer record. It comes before the
  // type is looked at, so an expired share reports Expired even when its payload would not read.
  if (auto fresh = check_share_expiry(text, now); !fresh) return std::unexpected(fresh.error());
  if (package.type == kSecretShare) {
    auto p = read_secret_payload(text);
    if (!p) return std::unexpected(ShareError::from_json_error(p.error()));
    return opened_secret(*p);
  }
  if (package.type == kPageShare) {
    auto p = read_page_payload(text);
    if (!p) return std::unexpected(ShareError::from_json_error(p.error()));
    return opened_page(*p);
  }
  return std::unexpected(ShareError::invalid_package("unknown type: " + package.type));
}

std::string share_preview_json(std::string_view id, const SharePackage& package, UtcTime now) {
  ordered_json o = ordered_json::object();
  o["id"] = std::string(id);
  o["title"] = package.title;
  o["share_type"] = package.type;
  o["created_at"] = format_rfc3339(package.created_at, UtcOffset::Numeric);
  // Both branches are wrapped in ordered_json because the conditional operator needs one common
  // type.
  o["expires_at"] = package.expires_at ? ordered_json(format_rfc3339(*package.expires_at, UtcOffset::Numeric))
                                       : ordered_json(nullptr);
  o["expired"] = package.expires_at && *package.expires_at < now;
  return dump_compact(o);
}

}  // namespace sorvel::core
