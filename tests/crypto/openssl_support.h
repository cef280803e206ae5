// What the OpenSSL comparisons share: keys from PEM, the raw RSA private
// step, and the Wycheproof files read whole.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "test_support.h"

struct EvpKeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using EvpKey = std::unique_ptr<EVP_PKEY, EvpKeyDeleter>;

EvpKey read_private_key(const std::string& pem);

// c^d mod n left-padded to `modulus_size` bytes; false when OpenSSL refuses
// the ciphertext as RSA input (wrong length, or not below the modulus).
bool raw_rsa_decrypt(EVP_PKEY* key, std::size_t modulus_size, const Bytes& ciphertext, Bytes& block);

// The file in the outside vector folder, parsed; false when unreadable or
// not JSON.
bool read_json_vectors(const char* name, nlohmann::json& root);

// The text member `key` of `object`; "" when it has none or it is no text.
std::string json_string(const nlohmann::json& object, const char* key);
