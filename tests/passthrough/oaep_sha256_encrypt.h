// RSA-OAEP encryption with SHA-256 (hash and MGF1) and an empty label, done
// with OpenSSL in place of the module.
#pragma once

#include <cstddef>

// Encrypts `message_len` bytes of `message` under the public key given by its
// big-endian modulus and public exponent. On entry `*ciphertext_len` is the
// room in `ciphertext`; on success it holds the ciphertext length (the modulus
// length) and 1 is returned. Returns 0 when OpenSSL refuses the key or the
// message, or when the room is smaller than the modulus; `*ciphertext_len` is
// then untouched, and nothing is written past the room.
int oaep_sha256_encrypt(const unsigned char* modulus, std::size_t modulus_len, const unsigned char* exponent,
                        std::size_t exponent_len, const unsigned char* message, std::size_t message_len,
                        unsigned char* ciphertext, std::size_t* ciphertext_len);
