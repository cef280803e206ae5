#include "platform/library_files.h"

#include "platform/folder_list.h"
#include "platform/heap.h"
#include "platform/heap_text.h"
#include "platform/wide_windows.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// The UTF-8 of the text a wide call writes into a buffer of `units` units
// and whose length it returns (0 for a failure, `units` or more when the
// room was short): the shape of GetSystemDirectoryW, GetCurrentDirectoryW,
// GetFullPathNameW, GetModuleFileNameW and GetEnvironmentVariableW, written
// into `text` (emptied first). False, with `text` empty, when the call
// failed, its text was longer than a path can be, or the heap refused it.
template <typename Call>
bool wide_call(Call call, HeapText& text) {
  heap_text_clear(text);
  Heap scratch;
  const HeapBlock buffer(scratch, scratch.alloc_array(wide_path_limit + 1, sizeof(wchar_t)));
  auto* wide = static_cast<wchar_t*>(buffer.block);
  if (wide == nullptr) {
    return false;
  }
  const DWORD length = call(wide, static_cast<DWORD>(wide_path_limit + 1));
  if (length == 0 || length > wide_path_limit || !utf8_from_wide(wide, length, text)) {
    heap_text_clear(text);
    return false;
  }
  return true;
}

bool windows_folder(HeapText& text) {
  return wide_call([](wchar_t* wide, DWORD units) { return static_cast<DWORD>(GetWindowsDirectoryW(wide, units)); },
                   text);
}

bool full_path(const char* path, HeapText& text) {
  heap_text_clear(text);
  WideText wide;
  if (wide_path(path, wide) != WidePathResult::ready) {
    return false;
  }
  return wide_call([&wide](wchar_t* out, DWORD units) { return GetFullPathNameW(wide.text, units, out, nullptr); },
                   text);
}

// The folder part of `path` (up to its last separator, without it) into
// `folder` (emptied first); false, with `folder` empty, when it has none or
// the heap refused it.
bool folder_of(const char* path, HeapText& folder) {
  heap_text_clear(folder);
  const char* last = nullptr;
  for (const char* at = path; *at != '\0'; ++at) {
    if (*at == '\\' || *at == '/') {
      last = at;
    }
  }
  if (last == nullptr) {
    return false;
  }
  heap_text_append(folder, path, static_cast<std::size_t>(last - path));
  if (!heap_text_ok(folder)) {
    heap_text_clear(folder);
    return false;
  }
  return true;
}

// Looks for `name` in the folder made of the first `length` bytes of
// `folder`, noting the folder in `search.looked` and building the file's
// path in `search.found`: true when a file is there that the search takes;
// a file it refuses is noted in `search.refused` (the first one only). An
// empty folder is none.
bool look_in(const char* folder, std::size_t length, const char* name, LibrarySearch& search) {
  if (length == 0) {
    return false;
  }
  append_folder(search.looked, folder, length, _strnicmp);
  heap_text_clear(search.found);
  heap_text_append(search.found, folder, length);
  heap_text_append(search.found, "\\");
  heap_text_append(search.found, name);
  std::uint64_t size = 0;
  if (!library_search_ok(search) || platform_path_kind(heap_text_string(search.found), size) != PathKind::file) {
    return false;
  }
  return take_found_library(search);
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
// the 16-bit system folder, the Windows folder; each empty when the system
// does not say it or the heap refused it.
void windows_folders(HeapText& system, HeapText& system16, HeapText& windows) {
  heap_text_clear(system16);
  wide_call([](wchar_t* wide, DWORD units) { return static_cast<DWORD>(GetSystemDirectoryW(wide, units)); },
            system);
  if (windows_folder(windows)) {
    heap_text_append(system16, heap_text_string(windows), windows.length);
    heap_text_append(system16, "\\System");
    if (!heap_text_ok(system16)) {
      heap_text_clear(system16);
    }
  }
}

// Whether the first `length` bytes of `folder` are one of the folders where
// the system keeps its own DLLs (the system folder, the 16-bit one, the
// Windows folder itself), as PATH may name them again.
bool is_system_folder(const char* folder, std::size_t length) {
  Heap scratch;  // the system's folders serve the comparison alone (wide_windows.h)
  HeapText system(scratch);
  HeapText system16(scratch);
  HeapText windows(scratch);
  windows_folders(system, system16, windows);
  while (length > 0 && (folder[length - 1] == '\\' || folder[length - 1] == '/')) {
    --length;
  }
  for (const HeapText* own : {&system, &system16, &windows}) {
    if (own->length != 0 && own->length == length && _strnicmp(folder, heap_text_string(*own), length) == 0) {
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

bool platform_error_message(std::uint32_t code, const char* insert, HeapText& text) {
  heap_text_clear(text);
  // The system's text in the user's language, its inserts left as they are
  // ("%1 is not a valid Win32 application."): only the first is known here.
  wchar_t* wide = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
  if (length == 0 || wide == nullptr) {
    return false;
  }
  Heap scratch;  // the system's own text, before its insert (wide_windows.h)
  HeapText message(scratch);
  const bool converted = utf8_from_wide(wide, length, message);
  LocalFree(wide);
  if (!converted) {
    return false;
  }
  // Without its line end; "%1" becomes `insert`, the rest is copied as it is.
  const char* at = heap_text_string(message);
  const char* end = at + message.length;
  while (end > at && (end[-1] == '\r' || end[-1] == '\n' || end[-1] == ' ')) {
    --end;
  }
  const char* copied = at;
  while (at < end) {
    if (at[0] == '%' && at + 1 < end && at[1] == '1' && (at + 2 == end || at[2] < '0' || at[2] > '9')) {
      heap_text_append(text, copied, static_cast<std::size_t>(at - copied));
      heap_text_append(text, insert);
      at += 2;
      copied = at;
    } else {
      ++at;
    }
  }
  heap_text_append(text, copied, static_cast<std::size_t>(end - copied));
  return heap_text_ok(text) && text.length != 0;
}

bool platform_path_redirected(const char* path, HeapText& redirected) {
  heap_text_clear(redirected);
  if (sizeof(void*) != 4 || !is_wow64_process()) {
    return false;
  }
  Heap scratch;  // the folders compared (wide_windows.h)
  HeapText windows(scratch);
  HeapText system32(scratch);
  HeapText full(scratch);
  if (!windows_folder(windows)) {
    return false;
  }
  heap_text_append(system32, heap_text_string(windows), windows.length);
  heap_text_append(system32, "\\System32");
  if (!heap_text_ok(system32) || !full_path(path, full) ||
      !starts_with_folder(heap_text_string(full), heap_text_string(system32))) {
    return false;
  }
  heap_text_append(redirected, heap_text_string(windows), windows.length);
  heap_text_append(redirected, "\\SysWOW64");
  heap_text_append(redirected, heap_text_string(full) + system32.length);
  return true;
}

bool platform_find_library(const char* name, const char* beside, LibrarySearch& search) {
  heap_text_clear(search.found);
  heap_text_clear(search.refused);
  heap_text_clear(search.looked);
  search.own = false;
  // A DLL already in the process (kernel32.dll and whatever the program or
  // the module loaded) and the API set names are met without a search.
  WideText wide_name;
  if ((wide_from_utf8(name, wide_name) && GetModuleHandleW(wide_name.text) != nullptr) ||
      _strnicmp(name, "api-ms-", 7) == 0 || _strnicmp(name, "ext-ms-", 7) == 0) {
    heap_text_append(search.found, name);
    search.own = true;
    return library_search_ok(search);
  }
  // LoadLibrary's standard order (SafeDllSearchMode on), the program's
  // folder first; with LOAD_WITH_ALTERED_SEARCH_PATH the module's folder
  // takes its place. The folders' own texts serve the system's calls, on a
  // heap of their own (wide_windows.h); the search's texts grow on its.
  Heap scratch;
  HeapText first(scratch);
  HeapText whole(scratch);
  if (beside != nullptr) {
    if (full_path(beside, whole)) {
      folder_of(heap_text_string(whole), first);
    }
  } else if (wide_call([](wchar_t* wide, DWORD units) { return GetModuleFileNameW(nullptr, wide, units); },
                       whole)) {
    folder_of(heap_text_string(whole), first);
  }
  HeapText system(scratch);
  HeapText system16(scratch);
  HeapText windows(scratch);
  windows_folders(system, system16, windows);
  HeapText current(scratch);
  wide_call([](wchar_t* wide, DWORD units) { return GetCurrentDirectoryW(units, wide); }, current);
  const HeapText* const folders[] = {&first, &system, &system16, &windows, &current};
  for (const HeapText* folder : folders) {
    if (look_in(heap_text_string(*folder), folder->length, name, search)) {
      search.own = folder == &system || folder == &system16 || folder == &windows;
      return true;
    }
    if (!library_search_ok(search)) {
      return false;
    }
  }
  HeapText path(scratch);
  if (wide_call([](wchar_t* wide, DWORD units) { return GetEnvironmentVariableW(L"PATH", wide, units); }, path)) {
    for (const char* folder = heap_text_string(path); *folder != '\0';) {
      const std::size_t length = std::strcspn(folder, ";");
      if (look_in(folder, length, name, search)) {
        search.own = is_system_folder(folder, length);
        return true;
      }
      if (!library_search_ok(search)) {
        return false;
      }
      folder += length;
      folder += *folder != '\0' ? 1 : 0;
    }
  }
  heap_text_clear(search.found);
  return false;
}

bool platform_usual_library_folders(CpuArchitecture architecture, HeapText& library_folder,
                                    HeapText& programs_folder) {
  heap_text_clear(library_folder);
  heap_text_clear(programs_folder);
  Heap scratch;  // the Windows folder's name (wide_windows.h)
  HeapText windows_found(scratch);
  const char* windows = windows_folder(windows_found) ? heap_text_string(windows_found) : "C:\\Windows";
  // A 32-bit Windows keeps its own, 32-bit, libraries in System32 and
  // Program Files; a 64-bit one the 32-bit libraries in SysWOW64 and
  // Program Files (x86).
  const bool windows_32_bit = sizeof(void*) == 4 && !is_wow64_process();
  if (architecture == CpuArchitecture::x86 && !windows_32_bit) {
    heap_text_append(library_folder, windows);
    heap_text_append(library_folder, "\\SysWOW64");
    heap_text_append(programs_folder, "C:\\Program Files (x86)");
    return true;
  }
  if (architecture == CpuArchitecture::x86 || architecture == CpuArchitecture::x64 ||
      architecture == CpuArchitecture::arm64) {
    heap_text_append(library_folder, windows);
    heap_text_append(library_folder, "\\System32");
    heap_text_append(programs_folder, "C:\\Program Files");
    return true;
  }
  return false;
}

bool platform_twin_library_path(const char* path, CpuArchitecture from, CpuArchitecture to, HeapText& twin) {
  heap_text_clear(twin);
  const bool to_32 = to == CpuArchitecture::x86 && architecture_bits(from) == 64;
  const bool to_64 = architecture_bits(to) == 64 && from == CpuArchitecture::x86;
  if (!to_32 && !to_64) {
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
      heap_text_append(twin, path, static_cast<std::size_t>(at - path));
      heap_text_append(twin, to_folder);
      heap_text_append(twin, at + length);
      return true;
    }
  }
  return false;
}

bool platform_code_means_too_long(std::uint32_t code) {
  return code == ERROR_FILENAME_EXCED_RANGE;
}
