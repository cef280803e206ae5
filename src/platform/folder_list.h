// The list of folders a library search went through, as the platforms'
// search functions write it: "; " between folders, each folder once; and
// the file a search takes. Shared by the platforms' sources only.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform/heap_text.h"
#include "platform/library_files.h"

// Appends the `length` bytes of `folder` to `list` unless they are there
// already (compared by `same`, which takes two texts and a length, as
// strncmp).
inline void append_folder(HeapText& list, const char* folder, std::size_t length,
                          int (*same)(const char*, const char*, std::size_t)) {
  for (const char* item = heap_text_string(list); *item != '\0';) {
    const char* end = std::strstr(item, "; ");
    const std::size_t item_length = end != nullptr ? static_cast<std::size_t>(end - item) : std::strlen(item);
    if (item_length == length && same(item, folder, length) == 0) {
      return;
    }
    item += item_length;
    item += *item != '\0' ? 2 : 0;
  }
  if (list.length != 0) {
    heap_text_append(list, "; ");
  }
  heap_text_append(list, folder, length);
}

// The file whose path `search.found` holds, found in a library search: true
// when the search takes it; a file it refuses is noted in `search.refused`
// (the first one only), and `search.found` emptied.
inline bool take_found_library(LibrarySearch& search) {
  if (search.accept != nullptr && !search.accept(search.context, heap_text_string(search.found))) {
    if (search.refused.length == 0) {
      heap_text_append(search.refused, heap_text_string(search.found), search.found.length);
    }
    heap_text_clear(search.found);
    return false;
  }
  return true;
}
