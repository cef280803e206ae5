#include "platform/library_files.h"

#include "platform/folder_list.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void clear(char* text, std::size_t size) {
  if (text != nullptr && size > 0) {
    text[0] = '\0';
  }
}

// The folder part of `path` (up to its last separator, without it), or
// false when it has none or it does not fit.
bool folder_of(const char* path, char* folder, std::size_t size) {
  const char* last = nullptr;
  for (const char* at = path; *at != '\0'; ++at) {
    if (*at == '\\' || *at == '/') {
      last = at;
    }
  }
  if (last == nullptr || static_cast<std::size_t>(last - path) >= size) {
    return false;
  }
  std::memcpy(folder, path, static_cast<std::size_t>(last - path));
  folder[last - path] = '\0';
  return true;
}

// Looks for `name` in `folder`, noting the folder in `looked`.
bool look_in(const char* folder, const char* name, char* found, std::size_t found_size, char* looked,
             std::size_t looked_size) {
  if (folder[0] == '\0') {
    return false;
  }
  append_folder(looked, looked_size, folder, _strnicmp);
  char path[MAX_PATH * 2];
  const int written = std::snprintf(path, sizeof path, "%s\\%s", folder, name);
  std::uint64_t size = 0;
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof path ||
      platform_path_kind(path, size) != PathKind::file) {
    return false;
  }
  if (found != nullptr && found_size > 0) {
    std::snprintf(found, found_size, "%s", path);
  }
  return true;
}

bool starts_with_folder(const char* path, const char* folder) {
  const std::size_t length = std::strlen(folder);
  return length > 0 && _strnicmp(path, folder, length) == 0 && (path[length] == '\\' || path[length] == '/');
}

bool is_wow64_process() {
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// The system's folders as the loader searches them: the system folder,
// the 16-bit system folder, the Windows folder.
void windows_folders(char* system, char* system16, char* windows, std::size_t size) {
  system[0] = system16[0] = windows[0] = '\0';
  const UINT system_length = GetSystemDirectoryA(system, static_cast<UINT>(size));
  if (system_length == 0 || system_length >= size) {
    system[0] = '\0';
  }
  const UINT windows_length = GetWindowsDirectoryA(windows, static_cast<UINT>(size));
  if (windows_length == 0 || windows_length >= size) {
    windows[0] = '\0';
  } else {
    std::snprintf(system16, size, "%s\\System", windows);
  }
}

}  // namespace

PathKind platform_path_kind(const char* path, std::uint64_t& size) {
  size = 0;
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
                   code == ERROR_BAD_NETPATH
               ? PathKind::missing
               : PathKind::unreadable;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return PathKind::folder;
  }
  PlatformFile file = platform_open_file(path, size);
  if (file == nullptr) {
    return PathKind::unreadable;
  }
  platform_close_file(file);
  return PathKind::file;
}

PlatformFile platform_open_file(const char* path, std::uint64_t& size) {
  size = 0;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  LARGE_INTEGER length{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &length) || length.QuadPart < 0) {
    CloseHandle(file);
    return nullptr;
  }
  size = static_cast<std::uint64_t>(length.QuadPart);
  return file;
}

bool platform_read_file_at(PlatformFile file, std::uint64_t offset, void* out, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(out);
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD want = size > 0x10000000U ? 0x10000000U : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(file), bytes, want, &got, &at) || got == 0) {
      return false;
    }
    bytes += got;
    size -= got;
    offset += got;
  }
  return true;
}

void platform_close_file(PlatformFile file) {
  if (file != nullptr) {
    CloseHandle(static_cast<HANDLE>(file));
  }
}

PlatformLibraryFormat platform_library_format() {
  return PlatformLibraryFormat::pe;
}

bool platform_loader_checks_length() {
  return true;
}

const char* platform_library_path_variable() {
  return "PATH";
}

bool platform_path_has_folder(const char* path) {
  // "C:name" is relative to the drive's current folder, but not searched.
  return std::strpbrk(path, "\\/") != nullptr || (path[0] != '\0' && path[1] == ':');
}

bool platform_error_message(std::uint32_t code, char* text, std::size_t size) {
  clear(text, size);
  if (size == 0) {
    return false;
  }
  // Inserts are ignored: "%1 is not a valid Win32 application." keeps its %1.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text,
                                static_cast<DWORD>(size > 0xFFFF ? 0xFFFF : size), nullptr);
  if (length == 0) {
    text[0] = '\0';
    return false;
  }
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ')) {
    text[--length] = '\0';
  }
  return length > 0;
}

bool platform_path_redirected(const char* path, char* redirected, std::size_t size) {
  clear(redirected, size);
  if (sizeof(void*) != 4 || !is_wow64_process()) {
    return false;
  }
  char windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryA(windows, sizeof windows);
  if (length == 0 || length >= sizeof windows) {
    return false;
  }
  char system32[MAX_PATH + 16];
  std::snprintf(system32, sizeof system32, "%s\\System32", windows);
  char full[MAX_PATH * 2];
  const DWORD full_length = GetFullPathNameA(path, sizeof full, full, nullptr);
  if (full_length == 0 || full_length >= sizeof full || !starts_with_folder(full, system32)) {
    return false;
  }
  const int written = std::snprintf(redirected, size, "%s\\SysWOW64%s", windows, full + std::strlen(system32));
  if (written < 0 || static_cast<std::size_t>(written) >= size) {
    clear(redirected, size);
  }
  return true;
}

bool platform_find_library(const char* name, const char* beside, char* found, std::size_t found_size, char* looked,
                           std::size_t looked_size) {
  clear(found, found_size);
  clear(looked, looked_size);
  // A DLL already in the process (kernel32.dll and whatever the program or
  // the module loaded) and the API set names are met without a search.
  if (GetModuleHandleA(name) != nullptr || _strnicmp(name, "api-ms-", 7) == 0 || _strnicmp(name, "ext-ms-", 7) == 0) {
    if (found != nullptr && found_size > 0) {
      std::snprintf(found, found_size, "%s", name);
    }
    return true;
  }
  // LoadLibrary's standard order (SafeDllSearchMode on), the program's
  // folder first; with LOAD_WITH_ALTERED_SEARCH_PATH the module's folder
  // takes its place.
  char first[MAX_PATH * 2];
  first[0] = '\0';
  if (beside != nullptr) {
    char full[MAX_PATH * 2];
    const DWORD length = GetFullPathNameA(beside, sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full || !folder_of(full, first, sizeof first)) {
      first[0] = '\0';
    }
  } else {
    char program[MAX_PATH * 2];
    const DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
    if (length == 0 || length >= sizeof program || !folder_of(program, first, sizeof first)) {
      first[0] = '\0';
    }
  }
  char system[MAX_PATH];
  char system16[MAX_PATH + 8];
  char windows[MAX_PATH];
  windows_folders(system, system16, windows, MAX_PATH);
  char current[MAX_PATH * 2];
  const DWORD current_length = GetCurrentDirectoryA(sizeof current, current);
  if (current_length == 0 || current_length >= sizeof current) {
    current[0] = '\0';
  }
  const char* const folders[] = {first, system, system16, windows, current};
  for (const char* folder : folders) {
    if (look_in(folder, name, found, found_size, looked, looked_size)) {
      return true;
    }
  }
  const char* path = std::getenv("PATH");
  if (path != nullptr) {
    for (const char* folder = path; *folder != '\0';) {
      const std::size_t length = std::strcspn(folder, ";");
      char one[MAX_PATH * 2];
      if (length > 0 && length < sizeof one) {
        std::memcpy(one, folder, length);
        one[length] = '\0';
        if (look_in(one, name, found, found_size, looked, looked_size)) {
          return true;
        }
      }
      folder += length;
      folder += *folder != '\0' ? 1 : 0;
    }
  }
  return false;
}

bool platform_usual_library_folders(CpuArchitecture architecture, char* text, std::size_t size) {
  clear(text, size);
  char windows[MAX_PATH];
  const UINT length = GetWindowsDirectoryA(windows, sizeof windows);
  if (length == 0 || length >= sizeof windows) {
    std::snprintf(windows, sizeof windows, "C:\\Windows");
  }
  // A 32-bit Windows keeps its own, 32-bit, libraries in System32 and
  // Program Files; a 64-bit one the 32-bit libraries in SysWOW64 and
  // Program Files (x86).
  const bool windows_32_bit = sizeof(void*) == 4 && !is_wow64_process();
  if (architecture == CpuArchitecture::x86 && !windows_32_bit) {
    std::snprintf(text, size, "%s\\SysWOW64 or under C:\\Program Files (x86)", windows);
    return true;
  }
  if (architecture == CpuArchitecture::x86 || architecture == CpuArchitecture::x64 ||
      architecture == CpuArchitecture::arm64) {
    std::snprintf(text, size, "%s\\System32 or under C:\\Program Files", windows);
    return true;
  }
  return false;
}

bool platform_twin_library_path(const char* path, CpuArchitecture from, CpuArchitecture to, char* twin,
                                std::size_t size) {
  clear(twin, size);
  const bool to_32 = to == CpuArchitecture::x86 && architecture_bits(from) == 64;
  const bool to_64 = architecture_bits(to) == 64 && from == CpuArchitecture::x86;
  if (size == 0 || (!to_32 && !to_64)) {
    return false;
  }
  // Each pair: the 64-bit folder, then the 32-bit one, as whole components.
  struct Twin {
    const char* wide;
    const char* narrow;
  };
  constexpr Twin twins[] = {{"System32", "SysWOW64"}, {"Program Files", "Program Files (x86)"}};
  for (const Twin& pair : twins) {
    const char* from_folder = to_32 ? pair.wide : pair.narrow;
    const char* to_folder = to_32 ? pair.narrow : pair.wide;
    const std::size_t length = std::strlen(from_folder);
    for (const char* at = path; *at != '\0'; ++at) {
      const bool starts_component = at == path || at[-1] == '\\' || at[-1] == '/';
      if (!starts_component || _strnicmp(at, from_folder, length) != 0 ||
          (at[length] != '\\' && at[length] != '/')) {
        continue;
      }
      const int written =
          std::snprintf(twin, size, "%.*s%s%s", static_cast<int>(at - path), path, to_folder, at + length);
      if (written < 0 || static_cast<std::size_t>(written) >= size) {
        clear(twin, size);
        return false;
      }
      return true;
    }
  }
  return false;
}
