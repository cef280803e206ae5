// EME-OAEP encoding (RFC 8017 section 7.1.1, step 2) with an empty label,
// over the tool's own digests and MGF1: what the test modules and
// the decoder's tests build their blocks with. `selector` is the decoder's
// hash selector: 0 SHA-1 (hLen 20), 1 SHA-256 (hLen 32),
// 2 SHA-512 (hLen 64).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// DB = lHash || zero bytes || separator || M, `db_length` bytes in all.
// Needs db_length >= hLen + 1 + message_length.
std::vector<std::uint8_t> oaep_test_db(std::int32_t selector, std::size_t db_length, const std::uint8_t* message,
                                       std::size_t message_length, std::uint8_t separator = 0x01);

// EM = 0x00 || maskedSeed || maskedDB for `db` and the first hLen bytes of
// `seed`. Needs db.size() <= mgf1_max_seed.
std::vector<std::uint8_t> oaep_test_mask(std::int32_t selector, const std::uint8_t* seed,
                                         const std::vector<std::uint8_t>& db);
