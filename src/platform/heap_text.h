// A text that grows on a Heap, in the manner of p11-kit's p11_buffer
// (common/buffer.h): its owner appends freely, a refused allocation marks
// the text failed instead of throwing, and the owner checks once, at the
// end, whether the text is whole (ok). Nothing here cuts a text to a size:
// a text holds whatever was appended, or says that it does not.
#pragma once

#include <cstddef>

#include "platform/heap.h"

// A NUL-terminated text in one block from its Heap, or in no block at all
// while it is empty. Its contract:
//   - text() is never null, and always NUL-terminated: "" while nothing is
//     held. length() counts the bytes before that NUL; an append of bytes
//     that hold a NUL keeps them, so a text may hold several NUL-terminated
//     texts one after the other (length() counts them all).
//   - An append either takes all its bytes or none. When the heap refuses
//     the room (or the length would not fit in a size_t), the text is
//     failed: it keeps what it held before that append, still valid and
//     NUL-terminated, and takes nothing more until clear(). ok() says
//     whether it is whole.
//   - The block grows by doubling, so that n appends take O(log n)
//     allocations; each growth is one new block, the bytes copied, the old
//     block given back.
//   - It is given back to its Heap when the text goes out of scope. A text
//     is never copied; a move hands the block (and the failure) over, and
//     leaves the text moved from empty, ok, and on the same Heap. Moved
//     onto, a text gives back the block it held first.
// The Heap must outlive every text made on it.
struct HeapText {
  explicit HeapText(Heap& heap) : heap_(&heap) {}
  ~HeapText() { heap_->free(block_); }
  HeapText(HeapText&& other) noexcept;
  HeapText& operator=(HeapText&& other) noexcept;
  HeapText(const HeapText&) = delete;
  HeapText& operator=(const HeapText&) = delete;

  // Appends the NUL-terminated `text`; null is taken as "".
  void append(const char* text);
  // Appends `length` bytes at `bytes` (NULs included); `bytes` may be null
  // when `length` is 0.
  void append(const char* bytes, std::size_t length);

  // Empties the text and forgets its failure (the owner has read it); the
  // block is kept for what comes next.
  void clear();

  const char* text() const { return block_ != nullptr ? block_ : ""; }
  std::size_t length() const { return length_; }
  bool empty() const { return length_ == 0; }
  // False once an append was refused, until clear().
  bool ok() const { return !failed_; }
  // The Heap its block comes from.
  Heap& heap() const { return *heap_; }

 private:
  Heap* heap_;
  char* block_ = nullptr;     // null until the first byte is appended
  std::size_t length_ = 0;    // bytes before the NUL that ends them
  std::size_t capacity_ = 0;  // bytes in block_, the NUL's included
  bool failed_ = false;
};
