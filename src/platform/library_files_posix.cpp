#include "platform/library_files.h"

#include "platform/folder_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The folders of each architecture's libraries, as Debian and its kin lay
// them out (multiarch), and the older lib32/lib64 beside them.
struct ArchitectureFolder {
  CpuArchitecture architecture;
  const char* name;
};

constexpr ArchitectureFolder multiarch_folders[] = {
    {CpuArchitecture::x86, "i386-linux-gnu"},
    {CpuArchitecture::x64, "x86_64-linux-gnu"},
    {CpuArchitecture::arm, "arm-linux-gnueabihf"},
    {CpuArchitecture::arm64, "aarch64-linux-gnu"},
};

// Null for an architecture the table lacks; callers then leave out the multiarch folders or return
// false.
const char* multiarch_folder(CpuArchitecture architecture) {
  for (const ArchitectureFolder& entry : multiarch_folders) {
    if (entry.architecture == architecture) {
      return entry.name;
    }
  }
  return nullptr;
}

bool is_file(const char* path) {
  std::uint64_t size = 0;
  return platform_path_kind(path, size) == PathKind::file;
}

// Looks for `name` in the folder made of the first `length` bytes of
// `folder` and then `more`, its path built in `search.found`: true when a
// file is there that the search takes. An empty folder is none.
bool look_in(const char* folder, std::size_t length, const char* more, const char* name, LibrarySearch& search) {
  heap_text_clear(search.found);
  heap_text_append(search.found, folder, length);
  heap_text_append(search.found, more);
  const std::size_t folder_length = search.found.length;
  if (folder_length == 0) {
    return false;
  }
  append_folder(search.looked, heap_text_string(search.found), folder_length, std::strncmp);
  heap_text_append(search.found, "/");
  heap_text_append(search.found, name);
  if (!library_search_ok(search) || !is_file(heap_text_string(search.found))) {
    return false;
  }
  return take_found_library(search);
}

}  // namespace

PathKind platform_path_kind(const char* path, std::uint64_t& size) {
  size = 0;
  struct stat status {};
  if (stat(path, &status) != 0) {
    if (errno == ENAMETOOLONG) {
      return PathKind::too_long;
    }
    return errno == ENOENT || errno == ENOTDIR ? PathKind::missing : PathKind::unreadable;
  }
  if (S_ISDIR(status.st_mode)) {
    return PathKind::folder;
  }
  // A device, FIFO or socket counts as unreadable, as does a regular file without read permission.
  if (!S_ISREG(status.st_mode) || access(path, R_OK) != 0) {
    return PathKind::unreadable;
  }
  size = static_cast<std::uint64_t>(status.st_size);
  return PathKind::file;
}

PlatformFile platform_open_file(const char* path, std::uint64_t& size) {
  size = 0;
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the fstat below then
  // turns it away. O_CLOEXEC keeps the descriptor out of programs started later.
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) {
    return nullptr;
  }
  struct stat status {};
  // Asks about the descriptor, not the path, so type and size belong to the file opened even if
  // the path is replaced meanwhile.
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    return nullptr;
  }
  size = static_cast<std::uint64_t>(status.st_size);
  // The descriptor plus one, so that descriptor 0 is not null.
  return reinterpret_cast<PlatformFile>(static_cast<std::intptr_t>(descriptor) + 1);
}

bool platform_read_file_at(PlatformFile file, std::uint64_t offset, void* out, std::size_t size) {
  // Takes off the one that platform_open_file added; `file` must not be null here.
  const int descriptor = static_cast<int>(reinterpret_cast<std::intptr_t>(file) - 1);
  auto* bytes = static_cast<unsigned char*>(out);
  while (size > 0) {
    // off_t is signed, so a larger offset would turn negative in the cast.
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
      return false;
    }
    // pread may give less than asked: if 100 bytes at offset 0 yield 60, the next round asks for
    // 40 at offset 60. It leaves the file position alone, so reads may come in any order.
    const ssize_t got = pread(descriptor, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // End of file (0) fails like an error; `out` may already hold the bytes of earlier rounds.
    if (got <= 0) {
      return false;
    }
    bytes += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

void platform_close_file(PlatformFile file) {
  if (file != nullptr) {
    close(static_cast<int>(reinterpret_cast<std::intptr_t>(file) - 1));
  }
}

PlatformLibraryFormat platform_library_format() {
  return PlatformLibraryFormat::elf;
}

bool platform_loader_checks_length() {
  return false;
}

const char* platform_library_path_variable() {
  return "LD_LIBRARY_PATH";
}

bool platform_path_has_folder(const char* path) {
  return std::strchr(path, '/') != nullptr;
}

bool platform_error_message(std::uint32_t /*code*/, const char* /*insert*/, HeapText& text) {
  // dlerror() gave the load's whole reason already.
  heap_text_clear(text);
  return false;
}

bool platform_code_means_too_long(std::uint32_t /*code*/) {
  return false;
}

bool platform_path_redirected(const char* /*path*/, HeapText& redirected) {
  heap_text_clear(redirected);
  return false;
}

bool platform_find_library(const char* name, const char* /*beside*/, LibrarySearch& search) {
  // The dynamic loader's own order (ld.so(8)) less the program's RUNPATH
  // and /etc/ld.so.cache, which it fills from the folders of
  // /etc/ld.so.conf: those folders are most often the multiarch ones below.
  heap_text_clear(search.found);
  heap_text_clear(search.refused);
  heap_text_clear(search.looked);
  search.own = false;
  const char* library_path = std::getenv("LD_LIBRARY_PATH");
  if (library_path != nullptr) {
    for (const char* folder = library_path; *folder != '\0';) {
      const std::size_t length = std::strcspn(folder, ":;");
      if (look_in(folder, length, "", name, search)) {
        return true;
      }
      if (!library_search_ok(search)) {
        return false;
      }
      folder += length;
      folder += *folder != '\0' ? 1 : 0;
    }
  }
  const char* multiarch = multiarch_folder(platform_program_architecture());
  const struct {
    const char* folder;
    const char* more;
  } usual[] = {{"/lib/", multiarch}, {"/usr/lib/", multiarch}, {"/lib", ""}, {"/usr/lib", ""}};
  for (const auto& one : usual) {
    if (one.more == nullptr) {
      continue;  // no multiarch folder for this program's architecture
    }
    if (look_in(one.folder, std::strlen(one.folder), one.more, name, search)) {
      search.own = true;
      return true;
    }
    if (!library_search_ok(search)) {
      return false;
    }
  }
  heap_text_clear(search.found);
  return false;
}

bool platform_usual_library_folders(CpuArchitecture architecture, HeapText& library_folder,
                                    HeapText& programs_folder) {
  heap_text_clear(library_folder);
  heap_text_clear(programs_folder);
  const char* multiarch = multiarch_folder(architecture);
  if (multiarch == nullptr) {
    return false;
  }
  heap_text_append(library_folder, "/usr/lib/");
  heap_text_append(library_folder, multiarch);
  return true;
}

bool platform_twin_library_path(const char* path, CpuArchitecture from, CpuArchitecture to, HeapText& twin) {
  heap_text_clear(twin);
  const char* from_folder = multiarch_folder(from);
  const char* to_folder = multiarch_folder(to);
  if (from_folder == nullptr || to_folder == nullptr) {
    return false;
  }
  // The multiarch folder as a whole component: "/x86_64-linux-gnu/".
  const std::size_t length = std::strlen(from_folder);
  for (const char* at = std::strstr(path, from_folder); at != nullptr; at = std::strstr(at + 1, from_folder)) {
    if (at > path && at[-1] == '/' && at[length] == '/') {
      heap_text_append(twin, path, static_cast<std::size_t>(at - path));
      heap_text_append(twin, to_folder);
      heap_text_append(twin, at + length);
      return true;
    }
  }
  return false;
}
