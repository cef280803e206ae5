#include "platform/library_files.h"

#include "platform/folder_list.h"
#include "platform/heap.h"
#include "platform/wide_windows.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// Room for a folder or a file's path in UTF-8 where the system gives one of
// MAX_PATH units: three bytes a unit at most, and the file's name after it.
constexpr std::size_t folder_text_size = 4096;

// The UTF-8 of the text a wide call writes into a buffer of `units` units
// and whose length it returns (0 for a failure, `units` or more when the
// room was short): the shape of GetSystemDirectoryW, GetCurrentDirectoryW,
// GetFullPathNameW, GetModuleFileNameW and GetEnvironmentVariableW. False,
// with `text` empty, when the call failed or either text did not fit.
template <typename Call>
bool wide_call(Call call, char* text, std::size_t size) {
  if (size > 0) {
    text[0] = '\0';
  }
  Heap scratch;
  const HeapBlock buffer(scratch, scratch.alloc_array(wide_path_limit + 1, sizeof(wchar_t)));
  auto* wide = static_cast<wchar_t*>(buffer.block);
  if (wide == nullptr) {
    return false;
  }
  const DWORD length = call(wide, static_cast<DWORD>(wide_path_limit + 1));
  if (length == 0 || length > wide_path_limit) {
    return false;
  }
  if (!utf8_from_wide(wide, length, text, size)) {
    text[0] = '\0';
    return false;
  }
  return true;
}

bool windows_folder(char* text, std::size_t size) {
  return wide_call([](wchar_t* wide, DWORD units) { return static_cast<DWORD>(GetWindowsDirectoryW(wide, units)); },
                   text, size);
}

bool full_path(const char* path, char* text, std::size_t size) {
  WideText wide;
  if (wide_path(path, wide) != WidePathResult::ready) {
    return false;
  }
  return wide_call([&wide](wchar_t* out, DWORD units) { return GetFullPathNameW(wide.text, units, out, nullptr); },
                   text, size);
}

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

// Looks for `name` in `folder`, noting the folder in `search.looked`: true
// when a file is there that the search takes, with its path in
// `search.found`; a file it refuses is noted in `search.refused` (the first
// one only).
bool look_in(const char* folder, const char* name, LibrarySearch& search) {
  if (folder[0] == '\0') {
    return false;
  }
  append_folder(search.looked, search.looked_size, folder, _strnicmp);
  char path[folder_text_size];
  const int written = std::snprintf(path, sizeof path, "%s\\%s", folder, name);
  std::uint64_t size = 0;
  if (written < 0 || static_cast<std::size_t>(written) >= sizeof path ||
      platform_path_kind(path, size) != PathKind::file) {
    return false;
  }
  return take_found_library(search, path);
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
  wide_call([](wchar_t* wide, DWORD units) { return static_cast<DWORD>(GetSystemDirectoryW(wide, units)); }, system,
            size);
  if (windows_folder(windows, size)) {
    const int written = std::snprintf(system16, size, "%s\\System", windows);
    if (written < 0 || static_cast<std::size_t>(written) >= size) {
      system16[0] = '\0';
    }
  }
}

// Whether `folder` is one of those where the system keeps its own DLLs (the
// system folder, the 16-bit one, the Windows folder itself), as PATH may
// name them again.
bool is_system_folder(const char* folder) {
  char system[folder_text_size];
  char system16[folder_text_size];
  char windows[folder_text_size];
  windows_folders(system, system16, windows, folder_text_size);
  std::size_t length = std::strlen(folder);
  while (length > 0 && (folder[length - 1] == '\\' || folder[length - 1] == '/')) {
    --length;
  }
  for (const char* own : {system, system16, windows}) {
    if (own[0] != '\0' && std::strlen(own) == length && _strnicmp(folder, own, length) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

PathKind platform_path_kind(const char* path, std::uint64_t& size) {
  size = 0;
  WideText wide;
  const WidePathResult made = wide_path(path, wide);
  if (made != WidePathResult::ready) {
    return made == WidePathResult::too_long ? PathKind::too_long : PathKind::missing;
  }
  const DWORD attributes = GetFileAttributesW(wide.text);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILENAME_EXCED_RANGE) {
      return PathKind::too_long;
    }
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
  WideText wide;
  if (wide_path(path, wide) != WidePathResult::ready) {
    return nullptr;
  }
  HANDLE file = CreateFileW(wide.text, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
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

bool platform_error_message(std::uint32_t code, const char* insert, char* text, std::size_t size) {
  clear(text, size);
  if (size == 0) {
    return false;
  }
  // The system's text in the user's language, its inserts left as they are
  // ("%1 is not a valid Win32 application."): only the first is known here.
  wchar_t* wide = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
  if (length == 0 || wide == nullptr) {
    return false;
  }
  Heap scratch;
  const HeapBlock message(scratch, scratch.alloc(size));
  auto* utf8 = static_cast<char*>(message.block);
  const bool converted = utf8 != nullptr && (utf8_from_wide(wide, length, utf8, size) || utf8[0] != '\0');
  LocalFree(wide);
  if (!converted) {
    return false;
  }
  // "%1" becomes `insert`; the rest is copied as it is. What does not fit
  // is cut at the end of the last whole character.
  std::size_t used = 0;
  for (const char* at = utf8; *at != '\0' && used + 1 < size;) {
    const bool first_insert = at[0] == '%' && at[1] == '1' && (at[2] < '0' || at[2] > '9');
    const char* piece = first_insert ? insert : at;
    std::size_t piece_length = first_insert ? std::strlen(insert) : 1;
    if (!first_insert) {
      while ((static_cast<unsigned char>(at[piece_length]) & 0xC0) == 0x80) {
        ++piece_length;
      }
    }
    if (piece_length >= size - used) {
      // Cut where a character starts.
      std::size_t fits = size - used - 1;
      while (fits > 0 && (static_cast<unsigned char>(piece[fits]) & 0xC0) == 0x80) {
        --fits;
      }
      std::memcpy(text + used, piece, first_insert ? fits : 0);
      used += first_insert ? fits : 0;
      break;
    }
    std::memcpy(text + used, piece, piece_length);
    used += piece_length;
    at += first_insert ? 2 : piece_length;
  }
  text[used] = '\0';
  while (used > 0 && (text[used - 1] == '\r' || text[used - 1] == '\n' || text[used - 1] == ' ')) {
    text[--used] = '\0';
  }
  return used > 0;
}

bool platform_path_redirected(const char* path, char* redirected, std::size_t size) {
  clear(redirected, size);
  if (sizeof(void*) != 4 || !is_wow64_process()) {
    return false;
  }
  char windows[folder_text_size];
  if (!windows_folder(windows, sizeof windows)) {
    return false;
  }
  char system32[folder_text_size + 16];
  std::snprintf(system32, sizeof system32, "%s\\System32", windows);
  Heap scratch;
  const HeapBlock buffer(scratch, scratch.alloc(wide_path_limit * 3 + 1));
  auto* full = static_cast<char*>(buffer.block);
  if (full == nullptr || !full_path(path, full, wide_path_limit * 3 + 1) || !starts_with_folder(full, system32)) {
    return false;
  }
  const int written = std::snprintf(redirected, size, "%s\\SysWOW64%s", windows, full + std::strlen(system32));
  if (written < 0 || static_cast<std::size_t>(written) >= size) {
    clear(redirected, size);
  }
  return true;
}

bool platform_search_library(const char* name, const char* beside, LibrarySearch& search) {
  clear(search.found, search.found_size);
  clear(search.refused, search.refused_size);
  clear(search.looked, search.looked_size);
  search.own = false;
  // A DLL already in the process (kernel32.dll and whatever the program or
  // the module loaded) and the API set names are met without a search.
  WideText wide_name;
  if ((wide_from_utf8(name, wide_name) && GetModuleHandleW(wide_name.text) != nullptr) ||
      _strnicmp(name, "api-ms-", 7) == 0 || _strnicmp(name, "ext-ms-", 7) == 0) {
    if (search.found != nullptr && search.found_size > 0) {
      std::snprintf(search.found, search.found_size, "%s", name);
    }
    search.own = true;
    return true;
  }
  // LoadLibrary's standard order (SafeDllSearchMode on), the program's
  // folder first; with LOAD_WITH_ALTERED_SEARCH_PATH the module's folder
  // takes its place.
  char first[folder_text_size];
  first[0] = '\0';
  char whole[folder_text_size];
  if (beside != nullptr) {
    if (!full_path(beside, whole, sizeof whole) || !folder_of(whole, first, sizeof first)) {
      first[0] = '\0';
    }
  } else {
    if (!wide_call([](wchar_t* wide, DWORD units) { return GetModuleFileNameW(nullptr, wide, units); }, whole,
                   sizeof whole) ||
        !folder_of(whole, first, sizeof first)) {
      first[0] = '\0';
    }
  }
  char system[folder_text_size];
  char system16[folder_text_size];
  char windows[folder_text_size];
  windows_folders(system, system16, windows, folder_text_size);
  char current[folder_text_size];
  wide_call([](wchar_t* wide, DWORD units) { return GetCurrentDirectoryW(units, wide); }, current, sizeof current);
  const char* const folders[] = {first, system, system16, windows, current};
  for (const char* folder : folders) {
    if (look_in(folder, name, search)) {
      search.own = folder == system || folder == system16 || folder == windows;
      return true;
    }
  }
  Heap scratch;
  const HeapBlock buffer(scratch, scratch.alloc(wide_path_limit * 3 + 1));
  auto* path = static_cast<char*>(buffer.block);
  if (path != nullptr &&
      wide_call([](wchar_t* wide, DWORD units) { return GetEnvironmentVariableW(L"PATH", wide, units); }, path,
                wide_path_limit * 3 + 1)) {
    for (const char* folder = path; *folder != '\0';) {
      const std::size_t length = std::strcspn(folder, ";");
      char one[folder_text_size];
      if (length > 0 && length < sizeof one) {
        std::memcpy(one, folder, length);
        one[length] = '\0';
        if (look_in(one, name, search)) {
          search.own = is_system_folder(one);
          return true;
        }
      }
      folder += length;
      folder += *folder != '\0' ? 1 : 0;
    }
  }
  return false;
}

bool platform_find_library(const char* name, const char* beside, char* found, std::size_t found_size, char* looked,
                           std::size_t looked_size) {
  LibrarySearch search{nullptr, nullptr, found, found_size, nullptr, 0, looked, looked_size, false};
  return platform_search_library(name, beside, search);
}

bool platform_usual_library_folders(CpuArchitecture architecture, char* library_folder, std::size_t library_size,
                                    char* programs_folder, std::size_t programs_size) {
  clear(library_folder, library_size);
  clear(programs_folder, programs_size);
  char windows[folder_text_size];
  if (!windows_folder(windows, sizeof windows)) {
    std::snprintf(windows, sizeof windows, "C:\\Windows");
  }
  // A 32-bit Windows keeps its own, 32-bit, libraries in System32 and
  // Program Files; a 64-bit one the 32-bit libraries in SysWOW64 and
  // Program Files (x86).
  const bool windows_32_bit = sizeof(void*) == 4 && !is_wow64_process();
  if (architecture == CpuArchitecture::x86 && !windows_32_bit) {
    std::snprintf(library_folder, library_size, "%s\\SysWOW64", windows);
    std::snprintf(programs_folder, programs_size, "%s", "C:\\Program Files (x86)");
    return true;
  }
  if (architecture == CpuArchitecture::x86 || architecture == CpuArchitecture::x64 ||
      architecture == CpuArchitecture::arm64) {
    std::snprintf(library_folder, library_size, "%s\\System32", windows);
    std::snprintf(programs_folder, programs_size, "%s", "C:\\Program Files");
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

bool platform_code_means_too_long(std::uint32_t code) {
  return code == ERROR_FILENAME_EXCED_RANGE;
}
