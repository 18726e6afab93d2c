#include "app/ssh_keys/keys.h"

#include <algorithm>

#include "app/pages/listing.h"
#include "app/pages/page_files.h"
#include "core/pages/text.h"
#include "core/util/ascii.h"
#include "core/util/encoding.h"
#include "core/util/file.h"
#include "core/util/log.h"
#include "core/util/utf8.h"

namespace sorvel::ssh_agent {
namespace {

constexpr std::string_view kKeysLog = "sorvel_lib::ssh_agent::keys";
constexpr std::string_view kPassphraseText = "the passphrase in the block does not unlock this key";

bool has_ssh_key_tag(const PageMeta& meta) {
  return std::any_of(meta.tags.begin(), meta.tags.end(),
                     [](const std::string& t) { return core::ascii_iequals(t, "ssh-key"); });
}

}  // namespace

const SecretField* find_block_field(const std::vector<SecretField>& fields, std::string_view name) {
  for (const auto& f : fields)
    if (core::ascii_iequals(f.key, name)) return &f;
  return nullptr;
}

std::string strip_pem_armor(std::string_view text) {
  std::string compact;
  compact.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = core::decode_utf8(text, i);
    if (!(c.valid && core::is_unicode_space(c.code))) compact.append(text.substr(i, c.size));
    i += c.size;
  }
  constexpr std::string_view kHead = "PRIVATEKEY-----", kFoot = "-----END";
  const auto head = compact.find(kHead);
  const auto foot = compact.rfind(kFoot);
  if (head == std::string::npos || foot == std::string::npos || head + kHead.size() > foot)
    return compact;
  return compact.substr(head + kHead.size(), foot - head - kHead.size());
}

std::expected<SshPrivateKey, std::string> parse_openssh_private_key(std::string_view text) {
  const std::string body = strip_pem_armor(text);
  auto bytes = core::base64_decode(body);
  if (!bytes)
    return std::unexpected("private_key is not an OpenSSH private key (expected its base64 body)");
  core::SecretBytes secret(*bytes);
  core::secure_zero(bytes->data(), bytes->size());
  auto key = decode_openssh_private_key(secret.span());
  if (!key) return std::unexpected("not an OpenSSH private key: " + key.error());
  return key;
}

std::expected<SshPrivateKey, std::string> load_private_key_from_block(
    const std::vector<SecretField>& fields) {
  const SecretField* private_key = find_block_field(fields, "private_key");
  if (!private_key) return std::unexpected("block has no private_key field");
  auto key = parse_openssh_private_key(private_key->value);
  if (!key) return key;
  if (!key->encrypted()) return key;
  const SecretField* passphrase = find_block_field(fields, "passphrase");
  if (!passphrase)
    return std::unexpected("key is passphrase-protected and the block has no passphrase field");
  core::SecretString pass(passphrase->value);
  auto open = open_private_key(*key, pass.bytes());
  if (!open) {
    log::debug(kKeysLog, "[ssh-agent] key does not open: {}", open.error());
    return std::unexpected(std::string(kPassphraseText));
  }
  return open;
}

namespace {

// The keys of one page file, in body order; none when it is not a readable page tagged
// "ssh-key".
std::vector<VaultSshKey> page_keys(const std::filesystem::path& file, const std::string& rel,
                                   MasterKey master_key) {
  std::vector<VaultSshKey> keys;
  auto text = core::read_utf8_file(file);
  if (!text) return keys;
  auto split = split_frontmatter(*text);
  if (!split || !has_ssh_key_tag(split->meta)) return keys;
  const std::string& title = split->meta.title;
  core::SecretString opened(decrypt_secret_blocks(split->body, master_key));
  for (const auto& block : parse_secret_blocks(opened.view())) {
    if (!find_block_field(block.fields, "private_key")) continue;
    std::optional<SshPublicKey> public_key;
    if (const SecretField* line = find_block_field(block.fields, "public_key"))
      public_key = parse_public_key_line(core::trim_unicode(line->value));
    if (!public_key) {
      auto loaded = load_private_key_from_block(block.fields);
      if (!loaded) {
        log::warn(kKeysLog, "[ssh-agent] key '{}' on {} skipped: {}", block.label, rel,
                  loaded.error());
        continue;
      }
      public_key = std::move(loaded->public_key);
    }
    VaultSshKey key;
    key.page = rel;
    key.page_title = title;
    key.label = block.label;
    key.key_blob = public_key->blob;
    key.public_key = std::move(*public_key);
    key.comment = block.label + " (" + title + ")";
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace

void SshKeyCache::clear() {
  rsa_blindings_.clear();
  std::lock_guard lock(mutex_);
  files_.clear();
  listed_.clear();
}

std::size_t SshKeyCache::size() const {
  std::lock_guard lock(mutex_);
  return files_.entries().size();
}

std::vector<VaultSshKey> collect_vault_keys(const std::filesystem::path& root, MasterKey master_key,
                                            SshKeyCache& cache, PageTreeWatch* watch) {
  std::lock_guard lock(cache.mutex_);
  const bool changed =
      cache.files_.refresh(root, watch, [&](const std::filesystem::path& file, const std::string& rel) {
        return page_keys(file, rel, master_key);
      });
  if (changed) {
    cache.listed_.clear();
    for (const auto& [path, e] : cache.files_.entries())
      cache.listed_.insert(cache.listed_.end(), e.value.begin(), e.value.end());
  }
  return cache.listed_;
}

std::vector<VaultSshKey> collect_vault_keys(const std::filesystem::path& root, MasterKey master_key) {
  SshKeyCache once;
  return collect_vault_keys(root, master_key, once);
}

}  // namespace sorvel::ssh_agent
