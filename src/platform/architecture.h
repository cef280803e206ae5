// The processor a program or a library is built for, as far as the tool
// tells them apart.
#pragma once

#include <cstdint>

enum class CpuArchitecture : std::uint8_t {
  unknown,  // not read (no header), or this program's own on a processor not named here
  x86,      // 32-bit Intel and AMD (PE i386, ELF EM_386)
  x64,      // 64-bit Intel and AMD (PE AMD64, ELF EM_X86_64)
  arm,      // 32-bit ARM (PE ARMNT, ELF EM_ARM)
  arm64,    // 64-bit ARM (PE ARM64, ELF EM_AARCH64)
  other,    // a header that names another processor
};

// 32 or 64, 0 for other and unknown.
std::uint32_t architecture_bits(CpuArchitecture architecture);

// The architecture this program was built for.
CpuArchitecture platform_program_architecture();
