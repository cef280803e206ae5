#include "platform/heap_text.h"

#include <cstdint>
#include <cstring>

namespace {

// The first block's size: room for a short name or folder at once.
constexpr std::size_t first_capacity = 64;

}  // namespace

HeapText::HeapText(HeapText&& other) noexcept
    : heap_(other.heap_),
      block_(other.block_),
      length_(other.length_),
      capacity_(other.capacity_),
      failed_(other.failed_) {
  other.block_ = nullptr;
  other.length_ = 0;
  other.capacity_ = 0;
  other.failed_ = false;
}

HeapText& HeapText::operator=(HeapText&& other) noexcept {
  if (this != &other) {
    heap_->free(block_);
    heap_ = other.heap_;
    block_ = other.block_;
    length_ = other.length_;
    capacity_ = other.capacity_;
    failed_ = other.failed_;
    other.block_ = nullptr;
    other.length_ = 0;
    other.capacity_ = 0;
    other.failed_ = false;
  }
  return *this;
}

void HeapText::append(const char* text) {
  if (text != nullptr) {
    append(text, std::strlen(text));
  }
}

void HeapText::append(const char* bytes, std::size_t length) {
  if (failed_ || length == 0) {
    return;
  }
  if (length > SIZE_MAX - 1 - length_) {
    failed_ = true;
    return;
  }
  const std::size_t needed = length_ + length + 1;
  if (needed > capacity_) {
    std::size_t capacity = capacity_ > 0 ? capacity_ : first_capacity;
    while (capacity < needed) {
      capacity = capacity <= SIZE_MAX / 2 ? capacity * 2 : needed;
    }
    auto* grown = static_cast<char*>(heap_->alloc(capacity));
    if (grown == nullptr) {
      failed_ = true;
      return;
    }
    if (block_ != nullptr) {
      std::memcpy(grown, block_, length_ + 1);
    }
    heap_->free(block_);
    block_ = grown;
    capacity_ = capacity;
  }
  std::memcpy(block_ + length_, bytes, length);
  length_ += length;
  block_[length_] = '\0';
}

void HeapText::clear() {
  length_ = 0;
  failed_ = false;
  if (block_ != nullptr) {
    block_[0] = '\0';
  }
}
