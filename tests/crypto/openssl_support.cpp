/*
 * Wraps OpenSSL and the JSON parser so that failures reach the tests as an empty key, false or an
 * empty string.
 */
#include "openssl_support.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fstream>

EvpKey read_private_key(const std::string& pem) {
  // The BIO reads pem's own memory without a copy, so it is freed before pem can go away.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EvpKey key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return key;
}

bool raw_rsa_decrypt(EVP_PKEY* key, std::size_t modulus_size, const Bytes& ciphertext, Bytes& block) {
  if (ciphertext.size() != modulus_size) return false;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  std::size_t length = modulus_size;
  Bytes out(modulus_size);
  // A null context stops the chain here, and EVP_PKEY_CTX_free accepts null.
  const bool ok = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING) == 1 &&
                  EVP_PKEY_decrypt(ctx, out.data(), &length, ciphertext.data(), ciphertext.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok || length > modulus_size) return false;
  // A result of 255 bytes for a 256-byte modulus gets one zero byte in front.
  block.assign(modulus_size - length, 0x00);
  block.insert(block.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));
  return true;
}

bool read_json_vectors(const char* name, nlohmann::json& root) {
  std::ifstream file(vector_path(name));
  if (!file) return false;
  // With exceptions off, a syntax error gives a discarded value instead of a throw.
  root = nlohmann::json::parse(file, nullptr, false);
  return !root.is_discarded();
}

std::string json_string(const nlohmann::json& object, const char* key) {
  const auto member = object.find(key);
  return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}
