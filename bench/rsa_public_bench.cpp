// The CPU time of the tool's own RSA public operation, as the probe's
// standard-ciphertext check spends it: the key's checks and Montgomery
// constants once per key, then one operation per variant. Prints one
// Markdown table row per modulus size.
//
//   rsa_public_bench [ROUNDS]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "crypto/rsa_public.h"

namespace {

// A fixed odd modulus of `bits` bits from a xorshift generator: the
// operation's cost depends on the size alone, not on n being an RSA modulus.
void make_modulus(std::uint8_t (&n)[rsa_max_modulus_size], std::uint32_t k) {
  std::uint64_t state = 0x9E3779B97F4A7C15u ^ k;
  for (std::uint32_t i = 0; i < k; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    n[i] = static_cast<std::uint8_t>(state);
    if (i == 0) {
      n[i] |= 0x80;
    }
    if (i + 1 == k) {
      n[i] |= 0x01;
    }
  }
}

double microseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
  if (rounds <= 0) {
    std::fprintf(stderr, "rounds must be positive\n");
    return 2;
  }
  const auto runs = static_cast<double>(rounds);
  const std::uint8_t exponent[] = {0x01, 0x00, 0x01};
  unsigned checksum = 0;
  std::printf("| RSA public operation, e = 65537 | key load (mean; minimum) | operation (mean; minimum) |\n");
  std::printf("|---|---|---|\n");
  for (std::uint32_t bits : {1024u, 2048u, 3072u, 4096u}) {
    std::uint8_t n[rsa_max_modulus_size];
    const std::uint32_t k = bits / 8;
    make_modulus(n, k);
    std::uint8_t block[rsa_max_modulus_size];
    for (std::uint32_t i = 0; i < k; ++i) {
      block[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    block[0] = 0x00;  // an OAEP block: below n

    double load_total = 0;
    double load_min = 1e9;
    double op_total = 0;
    double op_min = 1e9;
    for (long round = 0; round < rounds; ++round) {
      RsaPublicKey key;
      auto start = std::chrono::steady_clock::now();
      if (rsa_public_key_load(n, k, exponent, sizeof exponent, key) != RsaResult::ok) {
        std::fprintf(stderr, "key load refused\n");
        return 1;
      }
      double spent = microseconds_since(start);
      load_total += spent;
      load_min = spent < load_min ? spent : load_min;

      std::uint8_t out[rsa_max_modulus_size];
      start = std::chrono::steady_clock::now();
      if (rsa_public_operation(key, block, k, out) != RsaResult::ok) {
        std::fprintf(stderr, "operation refused\n");
        return 1;
      }
      spent = microseconds_since(start);
      op_total += spent;
      op_min = spent < op_min ? spent : op_min;
      checksum += out[k - 1];
      block[k - 1] = out[k - 1];  // each round a different input
    }
    std::printf("| RSA-%u, %ld rounds | %.1f µs; %.1f µs | %.1f µs; %.1f µs |\n", bits, rounds, load_total / runs,
                load_min, op_total / runs, op_min);
  }
  std::fprintf(stderr, "checksum %u\n", checksum);
  return 0;
}
