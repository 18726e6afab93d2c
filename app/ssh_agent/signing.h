#pragma once
// Signatures of the agent: RSA (rsa-sha2-256 or -512 by the request's flags, never SHA-1),
// Ed25519 and ECDSA on P-256 and P-384, each as the signature blob that the agent sends
// (the algorithm name, then the signature bytes). Other kinds do not sign.

#include <cstdint>
#include <expected>
#include <string>

#include "app/ssh_keys/openssh_key.h"
#include "app/ssh_keys/rsa_sign.h"

namespace sorvel::ssh_agent {

// Errors: "RSA key unusable: {}", "signing failed: {}", "signature encoding failed: {}". An RSA
// key signs under the blinding kept in `blindings` for its public key (a fresh one without).
std::expected<Bytes, std::string> sign_agent_data(const SshPrivateKey& key, ByteView data,
                                                  std::uint32_t flags,
                                                  RsaBlindings* blindings = nullptr);

}  // namespace sorvel::ssh_agent
