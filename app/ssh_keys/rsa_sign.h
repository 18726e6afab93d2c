#pragma once
// RSASSA-PKCS1-v1_5 signatures (SHA-256 or SHA-512, RFC 8017) with an OpenSSH RSA private key,
// the private operation done here on OpenSSL's big numbers, as OpenSSL does it: the two CRT
// halves by constant-time Montgomery exponentiation, under message blinding, and the result
// checked with the public exponent before it is given out. A key loaded afresh for every
// signature would pay, in OpenSSL, for a fresh blinding each time (a modular inverse modulo n,
// the larger part of a signature's cost); the blinding needs nothing of the private key, so it is
// kept per public key instead (see RsaBlindings).

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/ssh_keys/openssh_key.h"

namespace sorvel::ssh_agent {

// Per RSA public key: the modulus in Montgomery form and a blinding pair (r^e and r^-1 modulo n
// for a random r), squared after each use and made anew every 32 uses, as OpenSSL's own key
// objects keep theirs. Nothing of a private key is kept. With `second_thread`, also a thread
// (started at the first signature, stopped with this) that works out one CRT half while the
// signing thread works out the other, so a signature takes about one half's time; a signature
// that finds it busy does both halves itself. Safe on any thread.
class RsaBlindings {
 public:
  explicit RsaBlindings(bool second_thread = true);
  ~RsaBlindings();
  RsaBlindings(const RsaBlindings&) = delete;
  RsaBlindings& operator=(const RsaBlindings&) = delete;

  void clear();
  std::size_t size() const;  // public keys held

 private:
  friend std::expected<Bytes, std::string> sign_rsa_pkcs1(const SshPrivateKey&, ByteView, bool,
                                                          RsaBlindings&);
  struct Key;
  class Half;
  Half* half();  // the second thread, started at its first use; none without one

  const bool second_thread_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Key>> keys_;  // by modulus and exponent
  std::unique_ptr<Half> half_;                  // guarded by mutex_
};

// The signature bytes (as long as the modulus) of `data` hashed with SHA-256 (`sha256`) or
// SHA-512. Errors: "RSA key unusable: {}" for a key whose parts do not make a key, "signing
// failed: {}" otherwise (a modulus too short for the hash, a result that does not verify).
std::expected<Bytes, std::string> sign_rsa_pkcs1(const SshPrivateKey& key, ByteView data,
                                                 bool sha256, RsaBlindings& blindings);

}  // namespace sorvel::ssh_agent
