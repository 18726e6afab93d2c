/*
 * Verifies minisign signatures and replaces a program file with a verified update. The key setting
 * and the signature text are split into lines, decoded from Base64 and checked for size and
 * algorithm mark before OpenSSL sees them. A signature passes only if the key ids agree, the
 * file's signature holds and the second signature over the trusted comment holds too.
 * install_update runs that whole check first, then writes a sibling file and renames it over the
 * target. No state is kept between calls.
 */
#include "app/update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "core/util/encoding.h"

namespace sorvel::shell {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix: the comment is cut off at this length, and a stray
// space would enter the signed bytes and break the second signature.
constexpr std::string_view kTrusted = "trusted comment: ";

// The results are views into `text`, which must outlive them. A final line break adds no empty
// line, so "a\nb\n" gives two entries, and "\r\n" endings are accepted.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool ed25519_verify(std::span<const std::uint8_t> pk, std::span<const std::uint8_t> sig,
                    std::span<const std::uint8_t> msg) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk.data(), pk.size()), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest is null because Ed25519 does its own hashing and OpenSSL takes the message in a
  // single call.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // The call can also return a negative value on error, so only an exact 1 counts as verified.
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
}

std::vector<std::uint8_t> blake2b512(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> md(64);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md.data(), &n, EVP_blake2b512(), nullptr);
  md.resize(n);
  return md;
}

struct PublicKey {
  std::vector<std::uint8_t> key_id;  // 8 bytes
  std::vector<std::uint8_t> key;     // 32 bytes
};

std::expected<PublicKey, std::string> parse_public_key(std::string_view setting) {
  auto text = core::base64_decode(setting);
  if (!text) return std::unexpected("the updater's public key is not Base64: " + text.error());
  std::string_view t(reinterpret_cast<const char*>(text->data()), text->size());
  auto lines = lines_of(t);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) {
    return std::unexpected(std::string("the updater's public key is not a minisign public key"));
  }
  auto raw = core::base64_decode(lines[1]);
  // 2 mark bytes + 8 id bytes + 32 key bytes = 42. The exact size is what makes the fixed offsets
  // below valid.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return std::unexpected(std::string("the updater's public key is not an Ed25519 minisign key"));
  }
  return PublicKey{{raw->begin() + 2, raw->begin() + 10}, {raw->begin() + 10, raw->end()}};
}

}  // namespace

std::string update_check_url(const UpdaterSettings& s, std::string_view target, std::string_view arch) {
  std::string url = s.endpoint;
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"{{target}}", target}, {"{{arch}}", arch}}) {
    // The search resumes behind the inserted text, so a value that itself contains the placeholder
    // cannot cause an endless loop.
    for (std::size_t at = url.find(from); at != std::string::npos; at = url.find(from, at + to.size())) {
      url.replace(at, from.size(), to);
    }
  }
  return url;
}

std::expected<std::string, std::string> verify_update_signature(std::string_view pubkey_setting,
                                                                std::span<const std::uint8_t> data,
                                                                std::string_view signature) {
  auto pk = parse_public_key(pubkey_setting);
  if (!pk) return std::unexpected(pk.error());
  // Declared outside the branch because `signature`, and later the line views, point into it.
  std::string decoded;
  if (!signature.starts_with(kUntrusted)) {
    auto d = core::base64_decode(signature);
    if (!d) return std::unexpected(std::string("the update signature is neither a signature file nor Base64"));
    decoded.assign(d->begin(), d->end());
    signature = decoded;
  }
  auto lines = lines_of(signature);
  // Four lines are needed: untrusted comment, file signature, trusted comment, second signature.
  // The first comment is only a marker and is covered by neither signature.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(std::string("the update signature is not a minisign signature"));
  }
  auto sig = core::base64_decode(lines[1]);
  // 2 mark bytes + 8 id bytes + 64 signature bytes = 74.
  if (!sig || sig->size() != 74) return std::unexpected(std::string("the update signature is malformed"));
  bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd')) {
    return std::unexpected(std::string("the update signature uses an unknown algorithm"));
  }
  // The id is a label and proves nothing by itself; comparing it first gives a clearer error than
  // a failed verification would.
  if (!std::equal(sig->begin() + 2, sig->begin() + 10, pk->key_id.begin())) {
    return std::unexpected(std::string("the update was signed with another key"));
  }
  std::span<const std::uint8_t> sig_bytes(sig->data() + 10, 64);
  // Lives until the end of the function because the span handed to the verification may refer to
  // it.
  std::vector<std::uint8_t> hashed;
  if (prehashed) hashed = blake2b512(data);
  if (!ed25519_verify(pk->key, sig_bytes, prehashed ? std::span<const std::uint8_t>(hashed) : data)) {
    return std::unexpected(std::string("the update's signature does not verify"));
  }
  std::string_view comment = lines[2].substr(kTrusted.size());
  auto global = core::base64_decode(lines[3]);
  if (!global || global->size() != 64) return std::unexpected(std::string("the update signature is malformed"));
  // The comment is signed together with the file signature, so a comment taken from another
  // signature does not verify here.
  std::vector<std::uint8_t> signed_comment(sig_bytes.begin(), sig_bytes.end());
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (!ed25519_verify(pk->key, *global, signed_comment)) {
    return std::unexpected(std::string("the update signature's trusted comment does not verify"));
  }
  return std::string(comment);
}

std::expected<void, std::string> install_update(const UpdaterSettings& s, std::span<const std::uint8_t> data,
                                                std::string_view signature, const std::filesystem::path& target) {
  auto ok = verify_update_signature(s.pubkey, data, signature);
  if (!ok) return std::unexpected(ok.error());
  struct stat st {};
  // Permission bits come from the file being replaced, or are 0755 when there is none yet.
  mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
  // A sibling lies in the same directory, which rename needs to swap the file in one step.
  std::string tmp = target.string() + ".tmp";
  // O_EXCL makes the open fail if the name already exists, even as a symbolic link. Until the
  // content is complete, only the owner has access.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) return std::unexpected("cannot create " + tmp);
  std::size_t off = 0;
  bool good = true;
  while (good && off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    // write may take fewer bytes than asked, so the loop continues from the offset; zero or an
    // error ends it as a failure.
    good = n > 0;
    if (good) off += static_cast<std::size_t>(n);
  }
  // fchmod sets the mode exactly, whatever the umask is. The data is synced before the rename, so
  // the target's name does not come to refer to content that was never flushed.
  good = good && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  // close stands first so that it runs even after an earlier failure, and its own error still
  // counts.
  good = ::close(fd) == 0 && good;
  if (!good || ::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected("cannot install the update over " + target.string());
  }
  return {};
}

}  // namespace sorvel::shell
