/*
 * Binds OpenSSL's release functions into unique_ptr deleters, so a handle held by one of these
 * aliases is released on every return path without a hand-written call.
 */
#pragma once
// Owning pointers of OpenSSL objects, each freed by its own function (big numbers cleared first).

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>

namespace sorvel::core::ossl {

// The function is a template argument rather than a stored pointer, so the deleter is an empty
// type with no state to set.
template <class T, void (*F)(T*)>
struct Free {
  // unique_ptr skips this call when it holds null.
  void operator()(T* p) const { F(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY, EVP_PKEY_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Free<EVP_MD_CTX, EVP_MD_CTX_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Free<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Bn = std::unique_ptr<BIGNUM, Free<BIGNUM, BN_clear_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Free<BN_CTX, BN_CTX_free>>;
using MontCtx = std::unique_ptr<BN_MONT_CTX, Free<BN_MONT_CTX, BN_MONT_CTX_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Free<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Free<OSSL_PARAM, OSSL_PARAM_free>>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, Free<ECDSA_SIG, ECDSA_SIG_free>>;

}  // namespace sorvel::core::ossl
