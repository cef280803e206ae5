#include "platform/heap.h"

#include <cstdlib>

void* Heap::alloc(std::size_t size) {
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

void* Heap::alloc_array(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    return nullptr;
  }
  return alloc(count * size);
}

void Heap::free(void* block) {
  std::free(block);
}

void Heap::refuse(std::uint32_t skip, std::uint32_t count) {
  allocations_to_serve = skip;
  allocations_to_refuse = count;
}
