#include "platform/heap_text.h"

#include <cstdint>
#include <cstring>

namespace {

// The first block's size: room for a short name or folder at once.
constexpr std::size_t first_capacity = 64;

}  // namespace

HeapText::HeapText(HeapText&& other) noexcept
    : heap(other.heap), block(other.block), length(other.length), capacity(other.capacity), failed(other.failed) {
  other.block = nullptr;
  other.length = 0;
  other.capacity = 0;
  other.failed = false;
}

HeapText& HeapText::operator=(HeapText&& other) noexcept {
  if (this != &other) {
    heap->free(block);
    heap = other.heap;
    block = other.block;
    length = other.length;
    capacity = other.capacity;
    failed = other.failed;
    other.block = nullptr;
    other.length = 0;
    other.capacity = 0;
    other.failed = false;
  }
  return *this;
}

void heap_text_append(HeapText& text, const char* string) {
  if (string != nullptr) {
    heap_text_append(text, string, std::strlen(string));
  }
}

void heap_text_append(HeapText& text, const char* bytes, std::size_t length) {
  if (text.failed || length == 0) {
    return;
  }
  if (length > SIZE_MAX - 1 - text.length) {
    text.failed = true;
    return;
  }
  const std::size_t needed = text.length + length + 1;
  if (needed > text.capacity) {
    std::size_t capacity = text.capacity > 0 ? text.capacity : first_capacity;
    while (capacity < needed) {
      capacity = capacity <= SIZE_MAX / 2 ? capacity * 2 : needed;
    }
    auto* grown = static_cast<char*>(text.heap->alloc(capacity));
    if (grown == nullptr) {
      text.failed = true;
      return;
    }
    if (text.block != nullptr) {
      std::memcpy(grown, text.block, text.length + 1);
    }
    text.heap->free(text.block);
    text.block = grown;
    text.capacity = capacity;
  }
  std::memcpy(text.block + text.length, bytes, length);
  text.length += length;
  text.block[text.length] = '\0';
}

void heap_text_clear(HeapText& text) {
  text.length = 0;
  text.failed = false;
  if (text.block != nullptr) {
    text.block[0] = '\0';
  }
}
