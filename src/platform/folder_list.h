// The list of folders a library search went through, as the platform's
// search functions write it: "; " between folders, each folder once, "..."
// at the end once the room is full; and the file a search takes. Shared by
// the platforms' sources only.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/library_files.h"

// Appends `folder` to the NUL-terminated `list` unless it is there already
// (compared by `same`, which takes two texts and a length, as strncmp).
// Null `list` or a `size` of 0 leaves it be.
inline void append_folder(char* list, std::size_t size, const char* folder,
                          int (*same)(const char*, const char*, std::size_t)) {
  if (list == nullptr || size == 0) {
    return;
  }
  const std::size_t length = std::strlen(folder);
  for (const char* item = list; *item != '\0';) {
    const char* end = std::strstr(item, "; ");
    const std::size_t item_length = end != nullptr ? static_cast<std::size_t>(end - item) : std::strlen(item);
    if (item_length == length && same(item, folder, length) == 0) {
      return;
    }
    item += item_length;
    item += *item != '\0' ? 2 : 0;
  }
  const std::size_t used = std::strlen(list);
  const int written = std::snprintf(list + used, size - used, "%s%s", used == 0 ? "" : "; ", folder);
  if ((written < 0 || static_cast<std::size_t>(written) >= size - used) && size >= 4) {
    std::memcpy(list + size - 4, "...", 4);
  }
}

// A file found at `path` in a library search: true when the search takes it
// (its path then in `search.found`); a file it refuses is noted in
// `search.refused`, the first one only.
inline bool take_found_library(LibrarySearch& search, const char* path) {
  if (search.accept != nullptr && !search.accept(search.context, path)) {
    if (search.refused != nullptr && search.refused_size > 0 && search.refused[0] == '\0') {
      std::snprintf(search.refused, search.refused_size, "%s", path);
    }
    return false;
  }
  if (search.found != nullptr && search.found_size > 0) {
    std::snprintf(search.found, search.found_size, "%s", path);
  }
  return true;
}
