// The heap as the tool takes it. Every block the tool allocates comes from
// heap_alloc and goes back through heap_free, so that tests can make any one
// allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>

// A block of `size` bytes, or null when the heap refuses it or a test asked
// for a refusal. Null too for a size of 0.
void* heap_alloc(std::size_t size);

// `count` blocks of `size` bytes each, or null when count × size does not fit
// in a size_t or the heap refuses.
void* heap_alloc_array(std::size_t count, std::size_t size);

// Gives back a block from heap_alloc; null is accepted and ignored.
void heap_free(void* block);

// Holds one block from heap_alloc or heap_alloc_array (or null) and gives it
// back with heap_free when it goes out of scope: the one way the tool
// returns a heap block, whichever way a function ends. Neither copied nor
// moved; a block handed on to a caller is not held by one.
struct HeapBlock {
  void* block;

  explicit HeapBlock(void* taken) : block(taken) {}
  ~HeapBlock() { heap_free(block); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
};

// For tests: the next `skip` allocations are served, the `count` after them
// refused. heap_refuse(0, 0) cancels what is left of an earlier request.
void heap_refuse(std::uint32_t skip, std::uint32_t count);
