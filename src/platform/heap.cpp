#include "platform/heap.h"

#include <cstdlib>

namespace {

// Used only by the main thread's allocations and by tests on that thread.
std::uint32_t allocations_to_serve = 0;
std::uint32_t allocations_to_refuse = 0;

}  // namespace

void* heap_alloc(std::size_t size) {
  if (allocations_to_refuse > 0) {
    if (allocations_to_serve > 0) {
      --allocations_to_serve;
    } else {
      --allocations_to_refuse;
      return nullptr;
    }
  }
  if (size == 0) {
    return nullptr;
  }
  return std::malloc(size);
}

void* heap_alloc_array(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    return nullptr;
  }
  return heap_alloc(count * size);
}

void heap_free(void* block) {
  std::free(block);
}

void heap_refuse(std::uint32_t skip, std::uint32_t count) {
  allocations_to_serve = skip;
  allocations_to_refuse = count;
}
