#pragma once
// SSH keys in their published encodings: the public key blob (RFC 4253 section 6.6 and the
// per-algorithm RFCs), the one-line public key ("<algorithm> <Base64 blob> [comment]") and the
// "openssh-key-v1" private key container, plain or sealed under bcrypt-pbkdf and one of the
// container's ciphers.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ssh_keys/wire.h"
#include "core/util/secret.h"

namespace sorvel::ssh_agent {

enum class SshKeyKind { Ed25519, Rsa, EcdsaP256, EcdsaP384, EcdsaP521, Dsa, SkEcdsaP256, SkEd25519 };

// The kind of a key algorithm name ("ssh-ed25519", "ssh-rsa", ...); none for another name.
std::optional<SshKeyKind> key_kind_of(std::string_view algorithm);

struct SshPublicKey {
  std::string algorithm;
  Bytes blob;           // the wire encoding, beginning with the algorithm name
  std::string comment;  // empty when the key has none
};

// Whether `blob` is a public key of a known kind: its name, then exactly its fields.
bool valid_public_blob(ByteView blob);
// A public key line, trimmed: the algorithm, one space, the strict Base64 of a valid blob of
// that algorithm, and optionally a space and a comment (the rest of the line).
std::optional<SshPublicKey> parse_public_key_line(std::string_view line);
// "<algorithm> <Base64 blob>", then " <comment>" when there is one.
std::string public_key_line(const SshPublicKey& key);

// A private key. While sealed, `fields` is empty and `sealed` holds the encrypted private
// section (followed by the tag of an AEAD cipher). Once open, `fields` holds the key's private
// section fields in file order, after its algorithm name and before its comment:
//   ssh-ed25519: public key, 64-byte secret key        ssh-rsa: n, e, d, iqmp, p, q
//   ecdsa-sha2-*: curve name, public point, d          ssh-dss: p, q, g, y, x
//   sk-ecdsa-*: curve, point, application, flags, key handle, reserved
//   sk-ssh-ed25519@openssh.com: public key, application, flags, key handle, reserved
struct SshPrivateKey {
  SshPublicKey public_key;  // the comment is known only once the key is open
  SshKeyKind kind = SshKeyKind::Ed25519;
  std::vector<core::SecretBytes> fields;
  std::string cipher = "none";
  std::string kdf = "none";
  Bytes salt;
  std::uint32_t rounds = 0;
  Bytes sealed;

  bool encrypted() const { return cipher != "none"; }
};

// Decodes the container bytes (after Base64). An error describes the first fault.
std::expected<SshPrivateKey, std::string> decode_openssh_private_key(ByteView bytes);

// Opens a sealed key with its passphrase. The error describes the fault for the log of a
// developer; callers show their one passphrase text instead.
std::expected<SshPrivateKey, std::string> open_private_key(const SshPrivateKey& key,
                                                           ByteView passphrase);

}  // namespace sorvel::ssh_agent
