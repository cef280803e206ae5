#include "platform/wide_windows.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "platform/heap.h"

namespace {

constexpr wchar_t long_prefix[] = L"\\\\?\\";
constexpr wchar_t long_unc_prefix[] = L"\\\\?\\UNC\\";
constexpr std::size_t long_prefix_length = 4;
constexpr std::size_t long_unc_prefix_length = 8;

bool take(WideText& wide, std::size_t units) {
  wide.heap.free(wide.text);
  wide.length = 0;
  wide.text = static_cast<wchar_t*>(wide.heap.alloc_array(units, sizeof(wchar_t)));
  return wide.text != nullptr;
}

void release(WideText& wide) {
  wide.heap.free(wide.text);
  wide.text = nullptr;
  wide.length = 0;
}

bool is_separator(wchar_t unit) {
  return unit == L'\\' || unit == L'/';
}

// Whether a folder or file name in the path is longer than Windows' file
// systems take (255 UTF-16 units): no such file can exist.
bool has_too_long_name(const WideText& wide) {
  // The count restarts at each separator: a name of 255 units passes, and the 256th unit ends the
  // scan.
  std::size_t name = 0;
  for (std::size_t index = 0; index < wide.length; ++index) {
    name = is_separator(wide.text[index]) ? 0 : name + 1;
    if (name > wide_name_limit) {
      return true;
    }
  }
  return false;
}

}  // namespace

WideText::~WideText() {
  heap.free(text);
}

bool wide_from_utf8(const char* utf8, WideText& wide) {
  release(wide);
  const std::size_t bytes = std::strlen(utf8);
  // MultiByteToWideChar takes its byte count as an int, so the cast below needs this bound.
  if (bytes >= INT32_MAX) {
    return false;
  }
  // MultiByteToWideChar fails on a count of 0, so empty text is made by hand: a lone NUL, length
  // 0, and success.
  if (bytes == 0) {
    if (!take(wide, 1)) {
      return false;
    }
    wide.text[0] = L'\0';
    return true;
  }
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, static_cast<int>(bytes), nullptr, 0);
  // The count passed leaves out the NUL, so the system neither counts nor writes one: "é" is 2
  // bytes, gives 1 unit and takes a block of 2.
  if (units <= 0 || !take(wide, static_cast<std::size_t>(units) + 1)) {
    release(wide);
    return false;
  }
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, static_cast<int>(bytes), wide.text, units) != units) {
    release(wide);
    return false;
  }
  wide.text[units] = L'\0';
  wide.length = static_cast<std::size_t>(units);
  return true;
}

WidePathResult wide_path(const char* path, WideText& wide) {
  if (!wide_from_utf8(path, wide)) {
    return WidePathResult::invalid;
  }
  const bool has_folder = std::wcspbrk(wide.text, L"\\/") != nullptr || (wide.length >= 2 && wide.text[1] == L':');
  const bool prefixed = wide.length >= long_prefix_length && is_separator(wide.text[0]) &&
                        is_separator(wide.text[1]) && (wide.text[2] == L'?' || wide.text[2] == L'.') &&
                        is_separator(wide.text[3]);
  // Tested before the early return below, so bare names and prefixed paths are bound by these
  // limits too.
  if (wide.length >= wide_path_limit || has_too_long_name(wide)) {
    release(wide);
    return WidePathResult::too_long;
  }
  // A bare file name stays bare: made full, it would be tied to the current folder and no longer
  // be searched for by a loader.
  if (!has_folder || prefixed) {
    return WidePathResult::ready;
  }
  // GetFullPathNameW takes a path of any length: the relative parts, "."
  // and ".." and forward slashes are resolved, which the "\\?\" form does
  // not do itself.
  const DWORD needed = GetFullPathNameW(wide.text, 0, nullptr, nullptr);
  if (needed == 0) {
    release(wide);
    return WidePathResult::invalid;
  }
  WideText full;
  if (!take(full, needed)) {
    release(wide);
    return WidePathResult::invalid;
  }
  const DWORD full_length = GetFullPathNameW(wide.text, needed, full.text, nullptr);
  // The sizing call counts the NUL and this one does not, so success is always below `needed`.
  // Anything else means the path grew between the calls, as when the current folder changes.
  if (full_length == 0 || full_length >= needed) {
    release(wide);
    return WidePathResult::invalid;
  }
  // A relative path is as long as it is made full, against the current
  // folder; one that stays within MAX_PATH so is handed over as given.
  if (full_length < wide_classic_path_limit) {
    // A full path of 259 units and its NUL just fit in 260; from 260 units on the prefix is used.
    return WidePathResult::ready;
  }
  // "\\server\share\..." becomes "\\?\UNC\server\share\...": the prefix
  // takes the place of the first two backslashes.
  const bool unc = full_length >= 2 && is_separator(full.text[0]) && is_separator(full.text[1]);
  const wchar_t* prefix = unc ? long_unc_prefix : long_prefix;
  const std::size_t prefix_length = unc ? long_unc_prefix_length : long_prefix_length;
  const wchar_t* rest = unc ? full.text + 2 : full.text;
  // A 300-unit drive path becomes 4 + 300 = 304 units; a 300-unit network path becomes 8 + 298 =
  // 306.
  const std::size_t rest_length = unc ? full_length - 2 : full_length;
  if (prefix_length + rest_length >= wide_path_limit) {
    release(wide);
    return WidePathResult::too_long;
  }
  // Frees the converted original; `rest` points into `full`, which lives until the return.
  if (!take(wide, prefix_length + rest_length + 1)) {
    return WidePathResult::invalid;
  }
  std::wmemcpy(wide.text, prefix, prefix_length);
  std::wmemcpy(wide.text + prefix_length, rest, rest_length);
  wide.length = prefix_length + rest_length;
  wide.text[wide.length] = L'\0';
  return WidePathResult::ready;
}

namespace {

// The UTF-8 of the character at `wide[index]` (a surrogate pair taken
// whole, a lone surrogate as U+FFFD) into `bytes`: its byte count. `index`
// moves past a pair's first unit.
std::size_t utf8_of_unit(const wchar_t* wide, std::size_t length, std::size_t& index, unsigned char (&bytes)[4]) {
  std::uint32_t code = static_cast<std::uint16_t>(wide[index]);
  if (code >= 0xD800 && code <= 0xDBFF && index + 1 < length && wide[index + 1] >= 0xDC00 &&
      wide[index + 1] <= 0xDFFF) {
    code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint16_t>(wide[index + 1]) - 0xDC00U);
    ++index;
  } else if (code >= 0xD800 && code <= 0xDFFF) {
    code = 0xFFFD;
  }
  std::size_t count = 0;
  if (code < 0x80) {
    bytes[count++] = static_cast<unsigned char>(code);
  } else if (code < 0x800) {
    bytes[count++] = static_cast<unsigned char>(0xC0 | (code >> 6));
    bytes[count++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    bytes[count++] = static_cast<unsigned char>(0xE0 | (code >> 12));
    bytes[count++] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
    bytes[count++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
  } else {
    bytes[count++] = static_cast<unsigned char>(0xF0 | (code >> 18));
    bytes[count++] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
    bytes[count++] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
    bytes[count++] = static_cast<unsigned char>(0x80 | (code & 0x3F));
  }
  return count;
}

}  // namespace

bool utf8_from_wide(const wchar_t* wide, std::size_t length, char* text, std::size_t size) {
  if (size == 0) {
    return false;
  }
  text[0] = '\0';
  std::size_t used = 0;
  for (std::size_t index = 0; index < length && wide[index] != L'\0'; ++index) {
    unsigned char bytes[4];
    const std::size_t count = utf8_of_unit(wide, length, index, bytes);
    if (count >= size - used) {
      text[used] = '\0';
      return false;
    }
    std::memcpy(text + used, bytes, count);
    used += count;
  }
  text[used] = '\0';
  return true;
}

bool utf8_from_wide(const wchar_t* wide, char* text, std::size_t size) {
  return utf8_from_wide(wide, std::wcslen(wide), text, size);
}

bool utf8_from_wide(const wchar_t* wide, std::size_t length, HeapText& text) {
  for (std::size_t index = 0; index < length && wide[index] != L'\0'; ++index) {
    unsigned char bytes[4];
    const std::size_t count = utf8_of_unit(wide, length, index, bytes);
    heap_text_append(text, reinterpret_cast<const char*>(bytes), count);
  }
  return heap_text_ok(text);
}
