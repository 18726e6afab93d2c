#include "app/ssh_keys/keys.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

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

// The key of one block, once the public half that `public_key` holds is known.
VaultSshKey listed_key(const std::string& rel, const std::string& title, const SecretBlock& block,
                       SshPublicKey public_key) {
  VaultSshKey key;
  key.page = rel;
  key.page_title = title;
  key.label = block.label;
  key.key_blob = public_key.blob;
  key.public_key = std::move(public_key);
  key.comment = block.label + " (" + title + ")";
  return key;
}

// Whether the block's private key, to be listed, must be opened with its passphrase: the one
// listing step that costs a key derivation.
bool opens_with_passphrase(const SecretBlock& block) {
  if (!find_block_field(block.fields, "passphrase")) return false;
  auto parsed = parse_openssh_private_key(find_block_field(block.fields, "private_key")->value);
  return parsed && parsed->encrypted();
}

std::optional<SshPublicKey> loaded_public_key(const SecretBlock& block, const std::string& rel) {
  auto loaded = load_private_key_from_block(block.fields);
  if (!loaded) {
    log::warn(kKeysLog, "[ssh-agent] key '{}' on {} skipped: {}", block.label, rel, loaded.error());
    return std::nullopt;
  }
  return std::move(loaded->public_key);
}

// The opened secret blocks of a readable page tagged "ssh-key", with its title.
std::optional<std::pair<std::string, std::vector<SecretBlock>>> ssh_key_blocks(
    const std::filesystem::path& file, MasterKey master_key) {
  auto text = core::read_utf8_file(file);
  if (!text) return std::nullopt;
  auto split = split_frontmatter(*text);
  if (!split || !has_ssh_key_tag(split->meta)) return std::nullopt;
  core::SecretString opened(decrypt_secret_blocks(split->body, master_key));
  return std::pair(split->meta.title, parse_secret_blocks(opened.view()));
}

// Opens the private key of a block that page_keys left to open: the page is read again, and
// what it holds now decides. None when the block is gone or its key does not open (logged).
std::optional<VaultSshKey> open_listed_key(const std::filesystem::path& root, MasterKey master_key,
                                           const VaultSshKey& listed, std::size_t index) {
  auto page = ssh_key_blocks(root / listed.page, master_key);
  if (!page || index >= page->second.size()) return std::nullopt;
  const SecretBlock& block = page->second[index];
  if (block.label != listed.label || !find_block_field(block.fields, "private_key")) return std::nullopt;
  auto public_key = loaded_public_key(block, listed.page);
  if (!public_key) return std::nullopt;
  return listed_key(listed.page, page->first, block, std::move(*public_key));
}

}  // namespace

// The keys of one page file, in body order; none when it is not a readable page tagged
// "ssh-key". A key that needs its passphrase to be listed is left for the caller to open.
std::vector<SshKeyCache::CachedKey> SshKeyCache::page_keys(const std::filesystem::path& file,
                                                           const std::string& rel, MasterKey master_key,
                                                           std::uint64_t& next_open) {
  std::vector<CachedKey> keys;
  auto page = ssh_key_blocks(file, master_key);
  if (!page) return keys;
  const std::string& title = page->first;
  for (std::size_t i = 0; i < page->second.size(); ++i) {
    const SecretBlock& block = page->second[i];
    if (!find_block_field(block.fields, "private_key")) continue;
    std::optional<SshPublicKey> public_key;
    if (const SecretField* line = find_block_field(block.fields, "public_key"))
      public_key = parse_public_key_line(core::trim_unicode(line->value));
    if (!public_key && opens_with_passphrase(block)) {
      CachedKey pending{listed_key(rel, title, block, SshPublicKey{}), i, ++next_open};
      keys.push_back(std::move(pending));
      continue;
    }
    if (!public_key) public_key = loaded_public_key(block, rel);
    if (!public_key) continue;
    keys.push_back(CachedKey{listed_key(rel, title, block, std::move(*public_key)), i, 0});
  }
  return keys;
}

void SshKeyCache::relist() {
  listed_.clear();
  for (const auto& [path, e] : files_.entries()) listed_.insert(listed_.end(), e.value.begin(), e.value.end());
}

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
                                            SshKeyCache& cache, PageTreeWatch* watch, std::stop_token stop) {
  std::vector<SshKeyCache::CachedKey> listed;
  {
    std::lock_guard lock(cache.mutex_);
    const bool changed =
        cache.files_.refresh(root, watch, [&](const std::filesystem::path& file, const std::string& rel) {
          return SshKeyCache::page_keys(file, rel, master_key, cache.next_open_);
        });
    if (changed) cache.relist();
    listed = cache.listed_;
  }
  // Derivations run with the lock let go; what they found is kept for the next listing, unless
  // the page changed meanwhile (its entry was read again).
  std::map<std::uint64_t, std::optional<VaultSshKey>> opened;
  for (const auto& c : listed)
    if (c.to_open != 0 && !stop.stop_requested()) opened[c.to_open] = open_listed_key(root, master_key, c.key, c.block);
  std::vector<VaultSshKey> out;
  for (auto& c : listed) {
    if (c.to_open == 0) {
      out.push_back(std::move(c.key));
    } else if (auto it = opened.find(c.to_open); it != opened.end() && it->second) {
      out.push_back(*it->second);
    }
  }
  if (opened.empty()) return out;
  std::lock_guard lock(cache.mutex_);
  bool kept = false;
  for (auto& [path, e] : cache.files_.entries()) {
    auto& keys = e.value;
    for (auto it = keys.begin(); it != keys.end();) {
      auto found = it->to_open != 0 ? opened.find(it->to_open) : opened.end();
      if (found == opened.end()) {
        ++it;
        continue;
      }
      kept = true;
      if (!found->second) {
        it = keys.erase(it);
        continue;
      }
      it->key = std::move(*found->second);
      it->to_open = 0;
      ++it;
    }
  }
  if (kept) cache.relist();
  return out;
}

std::vector<VaultSshKey> collect_vault_keys(const std::filesystem::path& root, MasterKey master_key,
                                            std::stop_token stop) {
  SshKeyCache once;
  return collect_vault_keys(root, master_key, once, nullptr, stop);
}

}  // namespace sorvel::ssh_agent
