/*
 * Wraps malloc and free, with a shared countdown that makes the next allocations fail on request.
 */
#include "crypto/crypto_heap.h"

#include <cstdlib>

namespace {

std::uint32_t refusals_left = 0;

}  // namespace

void* crypto_alloc(std::size_t size) {
  if (refusals_left > 0) {
    --refusals_left;
    return nullptr;
  }
  return std::malloc(size);
}

void crypto_free(void* block) { std::free(block); }

// Replaces the countdown; counts do not add up.
void crypto_alloc_refuse_next(std::uint32_t count) { refusals_left = count; }
