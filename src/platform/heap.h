// The heap as the tool takes it. Every block the run allocates comes from
// its Heap (RunContext) and goes back through it, so that a test can make
// any one allocation fail. A refused allocation is a null return, never a
// throw: whatever is built on a Heap (a block, a list or a text that grows)
// passes the failure up as a value.
#pragma once

#include <cstddef>
#include <cstdint>

// One run's heap: the system's allocator, and the refusals a test asked
// for. Its counters are its only state; a fresh Heap refuses nothing.
// Neither copied nor moved: whatever holds a block holds the Heap it came
// from by reference.
struct Heap {
  // A block of `size` bytes, or null when the system refuses it or a
  // refusal was asked for. Null too for a size of 0.
  void* alloc(std::size_t size);

  // `count` blocks of `size` bytes each, or null when count × size does not
  // fit in a size_t or the heap refuses.
  void* alloc_array(std::size_t count, std::size_t size);

  // Gives back a block from alloc; null is accepted and ignored.
  void free(void* block);

  // For tests: the next `skip` allocations are served, the `count` after
  // them refused. refuse(0, 0) cancels what is left of an earlier request.
  void refuse(std::uint32_t skip, std::uint32_t count);

  std::uint32_t allocations_to_serve = 0;
  std::uint32_t allocations_to_refuse = 0;

  Heap() = default;
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
};

// Holds one block from `heap` (or null) and gives it back there when it
// goes out of scope: the one way the tool returns a heap block, whichever
// way a function ends. Neither copied nor moved; a block handed on to a
// caller is not held by one.
struct HeapBlock {
  Heap& heap;
  void* block;

  HeapBlock(Heap& owner, void* taken) : heap(owner), block(taken) {}
  ~HeapBlock() { heap.free(block); }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
};
