// UTF-8, the tool's text everywhere, and UTF-16, the text of Windows' wide
// calls: the conversions the Windows sources of the platform make at their
// edge, so that a path or a message is never squeezed through a code page.
// Shared by the platform's Windows sources only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/heap.h"
#include "platform/heap_text.h"

// Windows' own bounds on a path in UTF-16 units, its NUL included: the
// classic one, beyond which a path must take the "\\?\" form, and the
// longest that form allows (a UNICODE_STRING counts bytes in 16 bits).
inline constexpr std::size_t wide_classic_path_limit = 260;  // MAX_PATH
inline constexpr std::size_t wide_path_limit = 32767;
// The longest folder or file name NTFS, FAT and exFAT take, in UTF-16 units.
inline constexpr std::size_t wide_name_limit = 255;

// A UTF-16 text on a heap of its own, given back when it goes out of
// scope. Neither copied nor moved. The Windows edge of the platform takes
// its blocks from Heaps of its own, made where the block is needed: they
// serve the system's calls, not the run, and no test refuses them.
struct WideText {
  Heap heap;
  wchar_t* text;  // null when the conversion failed
  std::size_t length;  // in UTF-16 units, without the NUL

  WideText() : text(nullptr), length(0) {}
  ~WideText();
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;
};

// Converts the NUL-terminated UTF-8 `utf8` into `wide`. False, with
// `wide.text` null, for text that is not UTF-8 or when the heap refuses.
bool wide_from_utf8(const char* utf8, WideText& wide);

// What wide_path made of a path.
enum class WidePathResult : std::uint8_t {
  ready,     // `wide` holds the path for the wide calls
  too_long,  // longer, made full, than Windows takes even in the "\\?\" form, or a name in it over 255 units
  invalid,   // not UTF-8, or the heap refused
};

// The path for a wide file call: the UTF-16 of `path`, and when that, made
// full against the current folder, is MAX_PATH units or longer (with its
// NUL), the full path in the "\\?\" form ("\\?\UNC\server\share\..." for a
// network path), which takes up to 32,767 units. A path already in a "\\?\"
// or "\\.\" form is taken as it is.
WidePathResult wide_path(const char* path, WideText& wide);

// Converts `length` UTF-16 units at `wide` (stopping early at a NUL) into
// UTF-8 in `text`, NUL-terminated. A text that does not fit is cut at the
// last whole character that does; false then, and for a `size` of 0. A lone
// surrogate becomes U+FFFD.
bool utf8_from_wide(const wchar_t* wide, std::size_t length, char* text, std::size_t size);

// The same for a NUL-terminated `wide`.
bool utf8_from_wide(const wchar_t* wide, char* text, std::size_t size);

// Appends the UTF-8 of `length` UTF-16 units at `wide` (stopping early at a
// NUL) to `text`, a lone surrogate as U+FFFD. False when `text` is failed:
// the heap refused it room, here or before.
bool utf8_from_wide(const wchar_t* wide, std::size_t length, HeapText& text);
