// The heap as the crypto code takes it: every block that the decoder needs
// comes from crypto_alloc and goes back through crypto_free.
#pragma once

#include <cstddef>
#include <cstdint>

// A block of `size` bytes from the heap, or null when the heap refuses it
// or a refusal was requested with crypto_alloc_refuse_next.
void* crypto_alloc(std::size_t size);

// Gives back a block from crypto_alloc; null is accepted and ignored.
void crypto_free(void* block);

// For tests: the next `count` calls of crypto_alloc return null without
// asking the heap; 0 cancels what is left of an earlier request. Set it on
// the thread that makes the allocations.
void crypto_alloc_refuse_next(std::uint32_t count);
