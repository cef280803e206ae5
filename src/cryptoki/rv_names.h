// Rendering of Cryptoki return values for the tool's error lines.
#pragma once

#include <cstddef>

#include "cryptoki/cryptoki.h"

// Every caller passes a buffer of this size; it holds the longest text (46
// characters) with room to spare.
inline constexpr std::size_t rv_text_size = 80;

// Writes "0x%08lX (=NAME)" for a known value, "0x%08lX" otherwise, into
// `text` with snprintf semantics: at most size - 1 characters and a NUL
// when size is above 0, a longer text cut there. Values with the top bit of
// the 32-bit code set are named CKR_VENDOR_DEFINED.
void describe_rv(CK_RV rv, char* text, std::size_t size);

// The name describe_rv shows for `rv` ("CKR_DEVICE_ERROR"), or null when it
// shows the number alone.
const char* rv_name(CK_RV rv);
