#include "app/pages/passkeys/authenticator.h"

#include <algorithm>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/pages/page_write.h"
#include "app/pages/passkeys/webauthn.h"
#include "core/util/ascii.h"
#include "core/util/random.h"
#include "core/util/time.h"

namespace sorvel::passkeys {
namespace {

using core::PageError;
using core::PageResult;

PageError passkey_error(std::string text) {
  return {PageError::Kind::SecretBlockFailure, std::move(text)};
}

CborValue cbor_unsigned(std::uint64_t v) {
  CborValue c;
  c.kind = CborValue::Kind::Unsigned;
  c.unsigned_value = v;
  return c;
}
CborValue cbor_int(std::int64_t v) {
  if (v >= 0) return cbor_unsigned(static_cast<std::uint64_t>(v));
  CborValue c;
  c.kind = CborValue::Kind::Negative;
  c.negative_value = v;
  return c;
}
CborValue cbor_bytes(ByteView b) {
  CborValue c;
  c.kind = CborValue::Kind::Bytes;
  c.bytes.assign(b.begin(), b.end());
  return c;
}
CborValue cbor_text(std::string t) {
  CborValue c;
  c.kind = CborValue::Kind::Text;
  c.text = std::move(t);
  return c;
}
CborValue cbor_map(std::vector<std::pair<CborValue, CborValue>> pairs) {
  CborValue c;
  c.kind = CborValue::Kind::Map;
  c.map = std::move(pairs);
  return c;
}

// A scalar drawn until it lies in 1..n-1; none when the random source fails.
std::optional<core::SecretBytes> random_scalar() {
  core::SecretBytes d(32);
  for (int tries = 0; tries < 64; ++tries) {
    if (!core::fill_random(d.span())) return std::nullopt;
    if (valid_p256_scalar(d.span())) return d;
  }
  return std::nullopt;
}

std::string now_text(const core::Clock& clock) {
  return core::format_rfc3339(clock.now(), core::UtcOffset::Numeric);
}

void wipe_all(std::vector<StoredPasskey>& list) {
  list.clear();  // each private key wipes itself
}

}  // namespace

void write_cbor_head(std::vector<std::uint8_t>& out, std::uint8_t major, std::uint64_t arg) {
  const auto m = static_cast<std::uint8_t>(major << 5);
  auto put = [&](std::uint8_t info, int bytes) {
    out.push_back(static_cast<std::uint8_t>(m | info));
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(arg >> (8 * i)));
  };
  if (arg <= 23) out.push_back(static_cast<std::uint8_t>(m | arg));
  else if (arg <= 0xff) put(24, 1);
  else if (arg <= 0xffff) put(25, 2);
  else if (arg <= 0xffffffffULL) put(26, 4);
  else put(27, 8);
}

namespace {

void encode_into(std::vector<std::uint8_t>& out, const CborValue& v) {
  switch (v.kind) {
    case CborValue::Kind::Unsigned: write_cbor_head(out, 0, v.unsigned_value); break;
    case CborValue::Kind::Negative:
      write_cbor_head(out, 1, static_cast<std::uint64_t>(-1 - v.negative_value));
      break;
    case CborValue::Kind::Bytes:
      write_cbor_head(out, 2, v.bytes.size());
      out.insert(out.end(), v.bytes.begin(), v.bytes.end());
      break;
    case CborValue::Kind::Text:
      write_cbor_head(out, 3, v.text.size());
      out.insert(out.end(), v.text.begin(), v.text.end());
      break;
    case CborValue::Kind::Map:
      write_cbor_head(out, 5, v.map.size());
      for (const auto& [k, val] : v.map) {
        encode_into(out, k);
        encode_into(out, val);
      }
      break;
  }
}

}  // namespace

std::vector<std::uint8_t> encode_cbor(const CborValue& value) {
  std::vector<std::uint8_t> out;
  encode_into(out, value);
  return out;
}

const core::RecordSchema& RelyingParty::record_schema() {
  using T = RelyingParty;
  static const core::RecordSchema s{
      "struct RelyingParty",
      {core::field<&T::id>("id"), core::field<&T::name>("name", core::Presence::Optional)},
      true};
  return s;
}

const core::RecordSchema& PasskeyUser::record_schema() {
  using T = PasskeyUser;
  static const core::RecordSchema s{
      "struct User",
      {core::field<&T::id>("id"), core::field<&T::name>("name", core::Presence::Optional),
       core::field<&T::display_name>("display_name", core::Presence::Optional)},
      true};
  return s;
}

const core::RecordSchema& RegisterRequest::record_schema() {
  using T = RegisterRequest;
  constexpr auto kOpt = core::Presence::Optional;
  static const core::RecordSchema s{
      "struct RegisterRequest",
      {core::field<&T::origin>("origin"), core::field<&T::cross_origin>("cross_origin", kOpt),
       core::field<&T::rp>("rp"), core::field<&T::user>("user"),
       core::field<&T::challenge>("challenge"),
       core::field<&T::pub_key_cred_params>("pub_key_cred_params", kOpt),
       core::field<&T::exclude_credentials>("exclude_credentials", kOpt)},
      true};
  return s;
}

const core::RecordSchema& AuthenticateRequest::record_schema() {
  using T = AuthenticateRequest;
  constexpr auto kOpt = core::Presence::Optional;
  static const core::RecordSchema s{
      "struct AuthenticateRequest",
      {core::field<&T::rp_id>("rp_id"), core::field<&T::challenge>("challenge"),
       core::field<&T::origin>("origin"),
       core::field<&T::allow_credentials>("allow_credentials", kOpt),
       core::field<&T::cross_origin>("cross_origin", kOpt)},
      true};
  return s;
}

nlohmann::ordered_json register_response_json(const RegisterPasskeyResponse& r) {
  nlohmann::ordered_json o;
  o["credential_id"] = r.credential_id;
  o["client_data_json"] = r.client_data_json;
  o["attestation_object"] = r.attestation_object;
  o["authenticator_data"] = r.authenticator_data;
  o["public_key"] = r.public_key;
  o["public_key_algorithm"] = -7;
  return o;
}

nlohmann::ordered_json authenticate_response_json(const AuthenticatePasskeyResponse& r) {
  nlohmann::ordered_json o;
  o["credential_id"] = r.credential_id;
  o["client_data_json"] = r.client_data_json;
  o["authenticator_data"] = r.authenticator_data;
  o["signature"] = r.signature;
  o["user_handle"] = r.user_handle;
  return o;
}

PageResult<PasskeyRegistered> register_passkey(const std::filesystem::path& root, MasterKey key,
                                               const RegisterRequest& req,
                                               const core::Clock& clock,
                                               const PasskeyPageSource& pages) {
  if (!origin_within_rp_id(req.origin, req.rp.id))
    return std::unexpected(passkey_error(
        fmt::format("origin {} is not within relying party {}", req.origin, req.rp.id)));
  if (!req.pub_key_cred_params.empty() &&
      std::find(req.pub_key_cred_params.begin(), req.pub_key_cred_params.end(), -7) ==
          req.pub_key_cred_params.end())
    return std::unexpected(
        passkey_error("relying party does not accept ES256 (P-256) credentials"));
  if (auto user = decode_base64url(req.user.id); !user)
    return std::unexpected(passkey_error("user id: " + user.error()));
  auto loaded = load_passkeys(root, key, req.rp.id, false, pages);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  for (const StoredPasskey& p : *loaded)
    if (std::find(req.exclude_credentials.begin(), req.exclude_credentials.end(),
                  p.credential_id) != req.exclude_credentials.end()) {
      wipe_all(*loaded);
      return std::unexpected(passkey_error("a passkey for this account is already in the vault"));
    }

  auto scalar = random_scalar();
  Bytes credential(16);
  if (!scalar || !core::fill_random(credential)) {
    wipe_all(*loaded);
    return std::unexpected(passkey_error("RNG failure"));
  }
  const SigningKey pair = signing_key_from_scalar(scalar->span());
  const Bytes cose = encode_cbor(cbor_map({{cbor_int(1), cbor_int(2)},
                                           {cbor_int(3), cbor_int(-7)},
                                           {cbor_int(-1), cbor_int(1)},
                                           {cbor_int(-2), cbor_bytes(pair.x)},
                                           {cbor_int(-3), cbor_bytes(pair.y)}}));
  const Bytes auth_data = build_authenticator_data(req.rp.id, kRegistrationFlags,
                                                   AttestedCredentialData{credential, cose});
  const Bytes attestation =
      encode_cbor(cbor_map({{cbor_text("fmt"), cbor_text("none")},
                            {cbor_text("attStmt"), cbor_map({})},
                            {cbor_text("authData"), cbor_bytes(auth_data)}}));
  const std::string client =
      build_client_data_json("webauthn.create", req.challenge, req.origin, req.cross_origin);
  RegisterPasskeyResponse response{
      encode_base64url(credential),
      encode_base64url(ByteView(reinterpret_cast<const std::uint8_t*>(client.data()),
                                client.size())),
      encode_base64url(attestation), encode_base64url(auth_data),
      encode_base64url(p256_spki_der(pair))};

  const std::string account = !req.user.name.empty()           ? req.user.name
                               : !req.user.display_name.empty() ? req.user.display_name
                                                                : std::string("passkey");
  std::string label = fmt::format("{} ({})", account, req.rp.id);
  const std::string suffix = encode_base64url(ByteView(credential.data(), 4));
  // A label a loaded passkey has gets the suffix now; the page written is checked again.
  bool suffixed = false;
  for (const StoredPasskey& p : *loaded)
    if (p.label == label) {
      label = fmt::format("{} {}", label, suffix);
      suffixed = true;
      break;
    }
  wipe_all(*loaded);
  std::string private_b64 = encode_base64url(scalar->span());
  core::SecretString private_text = core::SecretString::take(private_b64);
  PasskeyStoreRequest store{
      .rp_id = req.rp.id,
      .label = label,
      .fields = {{"type", "passkey"},
                 {"rp_id", req.rp.id},
                 {"rp_name", req.rp.name},
                 {"user_id", req.user.id},
                 {"user_name", req.user.name},
                 {"user_display_name", req.user.display_name},
                 {"credential_id", response.credential_id},
                 {"private_key", std::string(private_text.view())},
                 {"algorithm", "-7"},
                 {"created", now_text(clock)},
                 {"url_match", "never"}},
      .mode = PasskeyWrite::NewBlock,
      .collision_suffix = suffixed ? std::string_view() : std::string_view(suffix),
      .page_path = std::nullopt,
  };
  auto stored = store_passkey(root, key, store, clock, pages);
  std::string& copy = store.fields[7].value;
  core::secure_zero(copy.data(), copy.size());
  if (!stored) return std::unexpected(std::move(stored.error()));
  return PasskeyRegistered{std::move(response), std::move(stored->page)};
}

AuthenticatePasskeyResponse make_assertion(const SigningKey& key, ByteView credential_id,
                                           ByteView user_handle, std::string_view rp_id,
                                           std::string_view challenge, std::string_view origin,
                                           bool cross_origin) {
  const Bytes auth = build_authenticator_data(rp_id, kAssertionFlags, std::nullopt);
  const std::string client = build_client_data_json("webauthn.get", challenge, origin, cross_origin);
  const ByteView client_bytes(reinterpret_cast<const std::uint8_t*>(client.data()), client.size());
  return {encode_base64url(credential_id), encode_base64url(client_bytes), encode_base64url(auth),
          encode_base64url(sign_es256(key, auth, client_bytes)), encode_base64url(user_handle)};
}

PageResult<AuthenticatePasskeyResponse> authenticate_passkey(const std::filesystem::path& root,
                                                             MasterKey key,
                                                             const AuthenticateRequest& req,
                                                             const core::Clock& clock,
                                                             const PasskeyPageSource& pages) {
  if (!origin_within_rp_id(req.origin, req.rp_id))
    return std::unexpected(passkey_error(
        fmt::format("origin {} is not within relying party {}", req.origin, req.rp_id)));
  auto loaded = load_passkeys(root, key, req.rp_id, false, pages);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  std::vector<StoredPasskey> candidates;
  for (StoredPasskey& p : *loaded)
    if (req.allow_credentials.empty() ||
        std::find(req.allow_credentials.begin(), req.allow_credentials.end(), p.credential_id) !=
            req.allow_credentials.end())
      candidates.push_back(std::move(p));
  wipe_all(*loaded);
  if (candidates.empty())
    return std::unexpected(
        PageError::not_found(fmt::format("no passkey for {} in the vault", req.rp_id)));
  if (candidates.size() > 1)
    return std::unexpected(passkey_error(fmt::format(
        "{} passkeys for {}; choose one and pass its credential id", candidates.size(), req.rp_id)));
  StoredPasskey& chosen = candidates.front();
  const std::size_t n = chosen.private_key.size();
  if (n < 24 || n > 32) return std::unexpected(passkey_error("stored passkey is not a valid P-256 key"));
  core::SecretBytes scalar(32);
  std::copy(chosen.private_key.span().begin(), chosen.private_key.span().end(),
            scalar.span().begin() + static_cast<std::ptrdiff_t>(32 - n));
  if (!valid_p256_scalar(scalar.span()))
    return std::unexpected(passkey_error("stored passkey is not a valid P-256 key"));
  auto credential = decode_base64url(chosen.credential_id);
  if (!credential) return std::unexpected(passkey_error("credential id: " + credential.error()));
  const SigningKey pair = signing_key_from_scalar(scalar.span());
  AuthenticatePasskeyResponse response =
      make_assertion(pair, *credential, chosen.user_handle, req.rp_id, req.challenge, req.origin,
                     req.cross_origin);
  // The stamp goes to the page that holds the passkey used; its outcome does not matter here.
  (void)store_passkey(root, key,
                      {.rp_id = req.rp_id,
                       .label = chosen.label,
                       .fields = {{"last_used", now_text(clock)}},
                       .mode = PasskeyWrite::Merge,
                       .collision_suffix = {},
                       .page_path = chosen.page_path},
                      clock);
  return response;
}

PageResult<std::vector<StoredPasskey>> list_all_passkeys(const std::filesystem::path& root,
                                                         MasterKey key,
                                                         const PasskeyPageSource& pages) {
  auto all = load_passkeys(root, key, std::nullopt, true, pages);
  if (!all) return all;
  std::stable_sort(all->begin(), all->end(), [](const StoredPasskey& a, const StoredPasskey& b) {
    return a.created > b.created;
  });
  return all;
}

PageResult<PasskeyDeleted> delete_passkey(const std::filesystem::path& root, MasterKey key,
                                std::string_view page_path, std::string_view credential_id,
                                const core::Clock& clock) {
  PageWriteContext ctx;
  ctx.root = root;
  ctx.key = key;
  ctx.clock = &clock;
  std::optional<core::PageError> refused;
  std::string rp_id;
  auto written = write_page(ctx, ExistingPage{std::string(page_path)}, {}, [&](PageDraft& draft) {
    const Page& page = *draft.stored();
    auto opened = open_passkey_body({page.path, page.content, page.meta.encrypted}, key);
    if (!opened) {
      refused = std::move(opened.error());
      return false;
    }
    std::string body = std::move(*opened);
    auto wipe = [&body] { core::secure_zero(body.data(), body.size()); };
    // Blocks of one label read as the first of them, which is the one the label removes.
    std::optional<std::string> label;
    for (const SecretBlock& b : parse_secret_blocks(body)) {
      const SecretField* type = nullptr;
      const SecretField* cred = nullptr;
      const SecretField* rp = nullptr;
      for (const SecretField& f : b.fields) {
        if (!type && f.key == "type") type = &f;
        if (!cred && f.key == "credential_id") cred = &f;
        if (!rp && f.key == "rp_id") rp = &f;
      }
      if (type && type->value == "passkey" && cred && cred->value == credential_id) {
        label = b.label;
        if (rp) rp_id = rp->value;
        break;
      }
    }
    if (!label) {
      wipe();
      refused = passkey_error(fmt::format("no passkey with credential id {}", credential_id));
      return false;
    }
    auto removed = delete_secret_block(body, *label);
    wipe();
    if (!removed) {
      refused = passkey_error(std::string(to_string(SecretBlockError::BlockNotFound)));
      return false;
    }
    draft.set_plain_body(std::move(removed->content));
    return true;
  });
  if (refused) return std::unexpected(std::move(*refused));
  if (!written) return std::unexpected(written.error().to_page_error());
  if (rp_id.empty()) rp_id = written->stored.meta.title;
  return PasskeyDeleted{std::move(written->stored), std::move(rp_id)};
}

}  // namespace sorvel::passkeys
