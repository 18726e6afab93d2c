/*
 * Produces public key and signature text in the layout the updater's verifier parses, so that
 * tests can sign their own data. A TestKey generates a fresh Ed25519 pair on construction;
 * pubkey_setting exports the public half and signature builds the four-line signature text by way
 * of sign. Both embed the same id, which ties a signature to its key.
 */
#pragma once
// A throwaway minisign signing key for tests, made with OpenSSL (never the release key).

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/util/encoding.h"

namespace sorvel::shell::test_support {

using Bytes = std::vector<std::uint8_t>;

// A throwaway signing key in the minisign layout, made with OpenSSL here.
struct TestKey {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
  Bytes id;
  // The id is one byte repeated eight times while the key pair is random, so two keys built from
  // the same byte share an id but not a key.
  TestKey(std::uint8_t id_byte) : id(8, id_byte) {
    EVP_PKEY* k = nullptr;
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(c);
    EVP_PKEY_keygen(c, &k);
    EVP_PKEY_CTX_free(c);
    key.reset(k);
  }
  Bytes sign(const Bytes& msg) const {
    Bytes sig(64);
    std::size_t n = sig.size();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(ctx.get(), sig.data(), &n, msg.data(), msg.size());
    return sig;
  }
  std::string pubkey_setting() const {
    Bytes pk(32);
    std::size_t n = 32;
    EVP_PKEY_get_raw_public_key(key.get(), pk.data(), &n);
    // 2 mark bytes + 8 id bytes + 32 key bytes = 42, the size the verifier insists on.
    Bytes blob = {'E', 'd'};
    blob.insert(blob.end(), id.begin(), id.end());
    blob.insert(blob.end(), pk.begin(), pk.end());
    std::string text = "untrusted comment: minisign public key 0101\n" + core::base64_encode(blob) + "\n";
    return core::base64_encode(text);
  }
  std::string signature(const Bytes& data, bool prehash, const std::string& comment = "timestamp:1") const {
    Bytes msg = data;
    if (prehash) {
      msg.assign(64, 0);
      unsigned int n = 0;
      EVP_Digest(data.data(), data.size(), msg.data(), &n, EVP_blake2b512(), nullptr);
    }
    Bytes sig = sign(msg);
    // 'D' marks a signature over the BLAKE2b-512 hash, 'd' one over the data itself.
    Bytes blob = {'E', static_cast<std::uint8_t>(prehash ? 'D' : 'd')};
    blob.insert(blob.end(), id.begin(), id.end());
    blob.insert(blob.end(), sig.begin(), sig.end());
    // The second signature covers the first one's 64 bytes followed by the comment, so changing
    // the comment alone breaks it.
    Bytes global_msg = sig;
    global_msg.insert(global_msg.end(), comment.begin(), comment.end());
    return "untrusted comment: signature from minisign secret key\n" + core::base64_encode(blob) +
           "\ntrusted comment: " + comment + "\n" + core::base64_encode(sign(global_msg)) + "\n";
  }
};

}  // namespace sorvel::shell::test_support
