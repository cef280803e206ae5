// A text that grows on a Heap, in the manner of p11-kit's p11_buffer
// (common/buffer.h): its owner appends freely, a refused allocation marks
// the text failed instead of throwing, and the owner checks once, at the
// end, whether the text is whole (heap_text_ok). Nothing here cuts a text
// to a size: a text holds whatever was appended, or says that it does not.
#pragma once

#include <cstddef>

#include "platform/heap.h"

// A NUL-terminated text in one block from its Heap, or in no block at all
// while it is empty; read and grown through the functions below. Its
// contract:
//   - heap_text_string is never null, and always NUL-terminated: "" while
//     nothing is held. `length` counts the bytes before that NUL; an append
//     of bytes that hold a NUL keeps them, so a text may hold several
//     NUL-terminated texts one after the other (`length` counts them all).
//   - An append either takes all its bytes or none. When the heap refuses
//     the room (or the length would not fit in a size_t), the text is
//     failed: it keeps what it held before that append, still valid and
//     NUL-terminated, and takes nothing more until heap_text_clear.
//     heap_text_ok says whether it is whole.
//   - The block grows by doubling, so that n appends take O(log n)
//     allocations; each growth is one new block, the bytes copied, the old
//     block given back.
//   - The block goes back to its Heap when the text goes out of scope, as
//     a HeapBlock's does. A text is never copied; a move hands the block
//     (and the failure) over, and leaves the text moved from empty, whole,
//     and on the same Heap. Moved onto, a text gives back the block it held
//     first.
// The Heap must outlive every text made on it.
struct HeapText {
  Heap* heap;                 // where the block comes from and goes back to
  char* block = nullptr;      // null until the first byte is appended
  std::size_t length = 0;     // bytes before the NUL that ends them
  std::size_t capacity = 0;   // bytes in block, the NUL's included
  bool failed = false;        // an append was refused

  explicit HeapText(Heap& owner) : heap(&owner) {}
  ~HeapText() { heap->free(block); }
  HeapText(HeapText&& other) noexcept;
  HeapText& operator=(HeapText&& other) noexcept;
  HeapText(const HeapText&) = delete;
  HeapText& operator=(const HeapText&) = delete;
};

// Appends the NUL-terminated `string`; null is taken as "".
void heap_text_append(HeapText& text, const char* string);

// Appends `length` bytes at `bytes` (NULs included); `bytes` may be null
// when `length` is 0.
void heap_text_append(HeapText& text, const char* bytes, std::size_t length);

// Empties the text and forgets its failure (the owner has read it); the
// block is kept for what comes next.
void heap_text_clear(HeapText& text);

// The text: never null.
inline const char* heap_text_string(const HeapText& text) {
  return text.block != nullptr ? text.block : "";
}

// False once an append was refused, until heap_text_clear.
inline bool heap_text_ok(const HeapText& text) {
  return !text.failed;
}
