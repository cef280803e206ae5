// What the platform's PKCS#11 binding looks like. The Cryptoki headers
// include this instead of testing the platform themselves.
#pragma once

#if defined(_WIN32)
// Windows modules pack every Cryptoki structure to 1 byte and use a 32-bit
// CK_ULONG (long is 32 bits on both Windows targets).
inline constexpr bool platform_windows_binding = true;
#else
// Unix modules use the compiler's natural alignment.
inline constexpr bool platform_windows_binding = false;
#endif

inline constexpr bool platform_pointer_is_32_bit = sizeof(void*) == 4;
