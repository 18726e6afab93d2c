/*
 * Builds sealed shares and converts the package and its payloads to and from JSON. A seal call
 * checks the code length, writes the payload as JSON and hands the bytes on to be encrypted under
 * a key derived from a fresh salt; the result goes into the outer record. Writers emit keys in the
 * order of assignment, while readers follow the record schemas and accept any order. One expiry is
 * written twice, in the sealed payload, where it governs opening, and in the outer record, where
 * the preview reads it.
 */
#include "core/share/share_package.h"

#include <array>

#include "core/crypto/kdf.h"
#include "core/util/clock.h"
#include "core/util/encoding.h"
#include "core/util/json.h"
#include "core/util/random.h"
#include "core/util/record.h"

namespace sorvel::core {
namespace {

using nlohmann::ordered_json;

// A returned text is the error and nullopt means success. `out` is assigned only after the string
// has parsed, so a failed read leaves it as it was.
FieldError read_instant(const nlohmann::json& v, UtcTime& out) {
  std::string text;
  if (auto e = read_value(v, text)) return e;
  auto t = parse_rfc3339(text);
  if (!t) return "invalid value: string \"" + text + "\", expected an RFC 3339 date-time (" + t.error() + ")";
  out = *t;
  return std::nullopt;
}

FieldError read_optional_instant(const nlohmann::json& v, std::optional<UtcTime>& out) {
  // An explicit null counts as no expiry, the same as a missing key.
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  UtcTime t;
  if (auto e = read_instant(v, t)) return e;
  out = t;
  return std::nullopt;
}

// The wire form of a secret field: both members required.
struct FieldRecord {
  std::string key;
  std::string value;
  static const RecordSchema& record_schema() {
    static const RecordSchema s{"struct SecretField",
                                {field<&FieldRecord::key>("key"), field<&FieldRecord::value>("value")}};
    return s;
  }
};

FieldError read_fields(const nlohmann::json& v, std::vector<SecretField>& out) {
  // The list is read into local records first, so an error in any entry leaves `out` untouched; on
  // success the old contents of `out` are replaced.
  std::vector<FieldRecord> records;
  if (auto e = read_value(v, records)) return e;
  out.clear();
  out.reserve(records.size());
  for (FieldRecord& r : records) out.push_back({std::move(r.key), std::move(r.value)});
  return std::nullopt;
}

// The writers never put null for a missing expiry, although the reader would accept it.
void put_expiry(ordered_json& o, const std::optional<UtcTime>& t) {
  if (t) o["expires_at"] = format_rfc3339(*t);
}

ordered_json tags_json(const std::vector<std::string>& tags) {
  ordered_json a = ordered_json::array();
  for (const std::string& t : tags) a.push_back(t);
  return a;
}

// Wipes the payload text once it is sealed: it holds the page or secret in the clear.
struct WipedText {
  std::string text;
  // Runs when the seal function returns, after the package has been built, so the bytes stay valid
  // during encryption and are wiped on the failure paths too.
  ~WipedText() { secure_zero(text.data(), text.size()); }
};

}  // namespace

const RecordSchema& SharePackage::record_schema() {
  // Built on the first call and shared afterwards; initialisation of a local static is
  // thread-safe. A new member needs an entry here for reading and a line in share_package_json for
  // writing, or it is lost on the way.
  static const RecordSchema s{"struct SharePackage",
                              {field<&SharePackage::sorvel_share>("sorvel_share"),
                               field<&SharePackage::type>("type"),
                               field<&SharePackage::created_at, &read_instant>("created_at"),
                               field<&SharePackage::expires_at, &read_optional_instant>("expires_at", Presence::Optional),
                               field<&SharePackage::title>("title"),
                               field<&SharePackage::salt>("salt"),
                               field<&SharePackage::payload>("payload")}};
  return s;
}

const RecordSchema& PagePayload::record_schema() {
  // Entries without Presence::Optional must be there even when they hold nothing: a page without
  // tags or folder still needs "tags":[] and "folder":"". The kind of share is not part of the
  // payload; it stands in the outer record.
  static const RecordSchema s{"struct PagePayload",
                              {field<&PagePayload::title>("title"),
                               field<&PagePayload::tags>("tags"),
                               field<&PagePayload::folder>("folder"),
                               field<&PagePayload::content>("content"),
                               field<&PagePayload::expires_at, &read_optional_instant>("expires_at", Presence::Optional)}};
  return s;
}

const RecordSchema& SecretPayload::record_schema() {
  static const RecordSchema s{"struct SecretPayload",
                              {field<&SecretPayload::label>("label"),
                               field<&SecretPayload::fields, &read_fields>("fields"),
                               field<&SecretPayload::expires_at, &read_optional_instant>("expires_at", Presence::Optional)}};
  return s;
}

std::string share_package_json(const SharePackage& p) {
  ordered_json o = ordered_json::object();
  o["sorvel_share"] = p.sorvel_share;
  o["type"] = p.type;
  o["created_at"] = format_rfc3339(p.created_at);
  put_expiry(o, p.expires_at);
  o["title"] = p.title;
  o["salt"] = p.salt;
  o["payload"] = p.payload;
  return dump_compact(o);
}

std::string page_payload_json(const PagePayload& p) {
  ordered_json o = ordered_json::object();
  o["title"] = p.title;
  o["tags"] = tags_json(p.tags);
  o["folder"] = p.folder;
  o["content"] = p.content;
  put_expiry(o, p.expires_at);
  return dump_compact(o);
}

std::string secret_payload_json(const SecretPayload& p) {
  ordered_json o = ordered_json::object();
  o["label"] = p.label;
  ordered_json fields = ordered_json::array();
  for (const SecretField& f : p.fields) {
    ordered_json one = ordered_json::object();
    one["key"] = f.key;
    one["value"] = f.value;
    fields.push_back(std::move(one));
  }
  o["fields"] = std::move(fields);
  put_expiry(o, p.expires_at);
  return dump_compact(o);
}

std::expected<SharePackage, std::string> read_share_package(std::string_view text) {
  return read_json_text<SharePackage>(text);
}
std::expected<PagePayload, std::string> read_page_payload(std::string_view text) {
  return read_json_text<PagePayload>(text);
}
std::expected<SecretPayload, std::string> read_secret_payload(std::string_view text) {
  return read_json_text<SecretPayload>(text);
}

// Neither the type nor the length of the code is checked here; the page and secret functions below
// pass a constant type and test the length first. `payload` is sealed as plain bytes, so whether
// it is valid JSON shows only on opening.
ShareResult<SharePackage> seal_share_package(std::string_view type, std::string_view title,
                                             std::string_view access_code, ByteView payload,
                                             std::optional<UtcTime> expiry, const Clock& clock) {
  // A new salt for each call gives two shares under the same code different keys.
  std::array<std::uint8_t, kShareSaltLen> salt{};
  if (!fill_random(salt)) return std::unexpected(ShareError::encryption("salt generation failed"));
  auto key = derive_key(access_code, salt);  // SecretBytes: zeroed when released, on every path
  if (!key) return std::unexpected(ShareError::from_crypto_error(key.error()));
  auto sealed = encrypt_with_random_nonce(key->span(), payload);
  key->clear();
  if (!sealed) return std::unexpected(ShareError::from_crypto_error(sealed.error()));
  // `sorvel_share` keeps its default, kShareFormatVersion, the value open_share_package compares
  // with.
  SharePackage p;
  p.type = std::string(type);
  p.created_at = clock.now();
  p.expires_at = expiry;
  p.title = std::string(title);
  p.salt = base64_encode(salt);
  // The sealed bytes are the payload plus nonce and tag, 28 bytes in all. A payload of 100 bytes
  // becomes 128 sealed bytes and 172 Base64 characters.
  p.payload = base64_encode(*sealed);
  return p;
}

ShareResult<SharePackage> seal_page_share(std::string_view access_code, std::string_view title,
                                          const std::vector<std::string>& tags,
                                          std::string_view folder, std::string_view content,
                                          std::optional<UtcTime> expiry, const Clock& clock) {
  // A code that is too short is refused before the content is copied or a key derived.
  if (access_code.size() < kMinAccessCodeBytes) return std::unexpected(ShareError::password_too_short());
  PagePayload record{std::string(title), tags, std::string(folder), std::string(content), expiry};
  WipedText text{page_payload_json(record)};
  // `record` holds a copy of the content that is no longer needed once the JSON text exists. The
  // caller's own buffer is not touched.
  secure_zero(record.content.data(), record.content.size());
  return seal_share_package(kPageShare, title, access_code, as_bytes(text.text), expiry, clock);
}

ShareResult<SharePackage> seal_secret_share(std::string_view access_code, std::string_view label,
                                            const std::vector<SecretField>& fields,
                                            std::optional<UtcTime> expiry, const Clock& clock) {
  if (access_code.size() < kMinAccessCodeBytes) return std::unexpected(ShareError::password_too_short());
  // The text is kept in a named object because as_bytes below hands on a view of it, which must
  // last until sealing is done.
  WipedText text{secret_payload_json(SecretPayload{std::string(label), fields, expiry})};
  // The label is sealed in the payload and also becomes the package title, which the service can
  // read.
  return seal_share_package(kSecretShare, label, access_code, as_bytes(text.text), expiry, clock);
}

ShareResult<SecretString> generate_access_code() {
  SecretBytes raw(32);
  if (!fill_random(raw.span())) return std::unexpected(ShareError::encryption("random generation failed"));
  // The URL-safe alphabet has no "#", so a code placed after "#" in a link comes back whole from
  // parse_share_reference. Six bits per character make 256 bits into 42 full characters and one
  // partial one.
  std::string code = base64url_encode_unpadded(raw.span());
  return SecretString::take(code);
}

}  // namespace sorvel::core
