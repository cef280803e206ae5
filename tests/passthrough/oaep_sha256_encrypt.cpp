/*
 * Encrypts under a public key that arrives as raw numbers. The numbers first become an OpenSSL key
 * object, which then drives an OAEP context through a size query and the real encryption. Both
 * functions release what they own at one cleanup label, reached on success and failure alike.
 */
#include "oaep_sha256_encrypt.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

namespace {

// Builds an RSA public key from its two numbers; null on failure.
EVP_PKEY* rsa_public_key(const unsigned char* modulus, std::size_t modulus_len, const unsigned char* exponent,
                         std::size_t exponent_len) {
  // Declared before the first goto, since C++ forbids jumping over an initialisation; those still
  // null at cleanup are freed harmlessly.
  EVP_PKEY* key = nullptr;
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* context = nullptr;
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  BIGNUM* n = BN_bin2bn(modulus, static_cast<int>(modulus_len), nullptr);
  BIGNUM* e = BN_bin2bn(exponent, static_cast<int>(exponent_len), nullptr);
  if (builder == nullptr || n == nullptr || e == nullptr || !OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n) ||
      !OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e)) {
    goto cleanup;
  }
  // The builder keeps only pointers to n and e, so both must outlive this call.
  params = OSSL_PARAM_BLD_to_param(builder);
  context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (params == nullptr || context == nullptr || EVP_PKEY_fromdata_init(context) <= 0 ||
      EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params) <= 0) {
    key = nullptr;
  }
cleanup:
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  BN_free(e);
  BN_free(n);
  OSSL_PARAM_BLD_free(builder);
  return key;
}

}  // namespace

int oaep_sha256_encrypt(const unsigned char* modulus, std::size_t modulus_len, const unsigned char* exponent,
                        std::size_t exponent_len, const unsigned char* message, std::size_t message_len,
                        unsigned char* ciphertext, std::size_t* ciphertext_len) {
  int ok = 0;
  std::size_t length = 0;
  EVP_PKEY_CTX* context = nullptr;
  EVP_PKEY* key = rsa_public_key(modulus, modulus_len, exponent, exponent_len);
  if (key == nullptr) {
    goto cleanup;
  }
  context = EVP_PKEY_CTX_new(key, nullptr);
  // The padding goes first because the two digest settings apply only to a context already in OAEP
  // mode.
  if (context == nullptr || EVP_PKEY_encrypt_init(context) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(context, EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(context, EVP_sha256()) <= 0 ||
      EVP_PKEY_encrypt(context, nullptr, &length, message, message_len) <= 0) {
    goto cleanup;
  }
  // OpenSSL writes its full output size whatever the room: check it first.
  if (length > *ciphertext_len) {
    goto cleanup;
  }
  // Message length is tested here, not by the size query: OAEP with SHA-256 takes 66 bytes, so a
  // 256-byte modulus admits at most 190.
  if (EVP_PKEY_encrypt(context, ciphertext, &length, message, message_len) <= 0) {
    goto cleanup;
  }
  *ciphertext_len = length;
  ok = 1;
cleanup:
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(key);
  return ok;
}
