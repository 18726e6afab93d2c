#pragma once
// The SSH keys kept in the vault: secret blocks with a `private_key` field on pages tagged
// "ssh-key". Listing walks the vault at every call; private keys are loaded only for the one
// block a caller names, and never kept.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages/secret.h"
#include "app/ssh_agent/openssh_key.h"
#include "core/util/file_stamp.h"
#include "core/util/string_map.h"

namespace sorvel::ssh_agent {

struct VaultSshKey {
  std::string page;        // vault-relative, "/"-separated
  std::string page_title;
  std::string label;       // the secret block's label
  SshPublicKey public_key;
  Bytes key_blob;
  std::string comment;     // "<label> (<page title>)"
};

// Every SSH key of the vault in page-path byte order, blocks in body order, duplicates kept.
// Never fails: unreadable pages and keys are passed over (a key whose private half cannot be
// loaded is logged).
std::vector<VaultSshKey> collect_vault_keys(const std::filesystem::path& root, MasterKey master_key);

// What each page file yielded to the key listing (its keys' labels, page title and public
// halves; never a private key, passphrase or other field), reused while the file's stamp is
// as it was. Every listing still walks the tree and stats each file, so a key counts as soon
// as its page is saved and is gone as soon as its page or tag is. Filled under one master key:
// the vault empties it whenever its keys are dropped or opened. Safe on any thread.
class SshKeyCache {
 public:
  void clear();
  std::size_t size() const;  // page files remembered

 private:
  friend std::vector<VaultSshKey> collect_vault_keys(const std::filesystem::path&, MasterKey,
                                                     SshKeyCache&);
  struct Entry {
    core::FileStamp stamp;
    std::vector<VaultSshKey> keys;
    bool seen = false;
  };
  mutable std::mutex mutex_;
  std::filesystem::path root_;
  core::StringMap<Entry> entries_;  // by vault-relative path
};

// collect_vault_keys through the cache: only new or changed page files are read.
std::vector<VaultSshKey> collect_vault_keys(const std::filesystem::path& root, MasterKey master_key,
                                            SshKeyCache& cache);

// The private key of one block's fields, opened with the block's `passphrase` when sealed.
std::expected<SshPrivateKey, std::string> load_private_key_from_block(
    const std::vector<SecretField>& fields);

// A pasted private key: armour and white space stripped, Base64 decoded, the container read.
// A sealed key stays sealed.
std::expected<SshPrivateKey, std::string> parse_openssh_private_key(std::string_view text);

// The text without its white space, cut to what lies between the first "PRIVATEKEY-----" and
// the last "-----END" when both are there in that order.
std::string strip_pem_armor(std::string_view text);

// The first field of that name, the name compared ignoring ASCII case.
const SecretField* find_block_field(const std::vector<SecretField>& fields, std::string_view name);

}  // namespace sorvel::ssh_agent
