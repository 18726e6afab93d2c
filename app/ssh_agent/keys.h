#pragma once
// The SSH keys kept in the vault: secret blocks with a `private_key` field on pages tagged
// "ssh-key". Listing reads the vault afresh at every call; private keys are loaded only for
// the one block a caller names, and never kept.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/pages/secret.h"
#include "app/ssh_agent/openssh_key.h"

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
