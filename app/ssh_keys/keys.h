#pragma once
// The SSH keys kept in the vault: secret blocks with a `private_key` field on pages tagged
// "ssh-key". Listing looks at the vault at every call; private keys are loaded only for the one
// block a caller names, and never kept.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages/secret.h"
#include "app/pages/tree_watch.h"
#include "app/pages/watched_page_files.h"
#include "app/ssh_keys/openssh_key.h"
#include "app/ssh_keys/rsa_sign.h"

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
// as it was. With the vault's tree watch, a listing looks again only at the files that the
// watch names as changed since the cache's last listing (at every file when it cannot vouch)
// and at the few files whose changes it cannot see (links, and files with more names than one),
// so a key counts as soon as its page is saved and is gone as soon as its page or tag is.
// Without a watch every listing walks the tree and stats each file. Filled under one master
// key: the vault empties it whenever its keys are dropped or opened. Safe on any thread.
class SshKeyCache {
 public:
  void clear();
  std::size_t size() const;  // page files remembered
  // The blindings the agent's RSA signatures keep per public key, emptied with the rest.
  RsaBlindings& rsa_blindings() { return rsa_blindings_; }

 private:
  friend std::vector<VaultSshKey> collect_vault_keys(const std::filesystem::path&, MasterKey,
                                                     SshKeyCache&, PageTreeWatch*);
  mutable std::mutex mutex_;
  WatchedPageFiles<std::vector<VaultSshKey>> files_;  // each page file's keys
  std::vector<VaultSshKey> listed_;  // every file's keys, in order
  RsaBlindings rsa_blindings_;
};

// collect_vault_keys through the cache: only new or changed page files are read, and with
// `watch` (the vault's tree watch, for this root) only the files it names are stat'ed.
std::vector<VaultSshKey> collect_vault_keys(const std::filesystem::path& root, MasterKey master_key,
                                            SshKeyCache& cache, PageTreeWatch* watch = nullptr);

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
