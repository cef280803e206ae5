#include "platform/architecture.h"

std::uint32_t architecture_bits(CpuArchitecture architecture) {
  switch (architecture) {
    case CpuArchitecture::x86:
    case CpuArchitecture::arm:
      return 32;
    case CpuArchitecture::x64:
    case CpuArchitecture::arm64:
      return 64;
    case CpuArchitecture::unknown:
    case CpuArchitecture::other:
      return 0;
  }
  return 0;
}

CpuArchitecture platform_program_architecture() {
#if defined(__x86_64__) || defined(_M_X64)
  return CpuArchitecture::x64;
#elif defined(__i386__) || defined(_M_IX86)
  return CpuArchitecture::x86;
#elif defined(__aarch64__) || defined(_M_ARM64)
  return CpuArchitecture::arm64;
#elif defined(__arm__) || defined(_M_ARM)
  return CpuArchitecture::arm;
#else
  return CpuArchitecture::unknown;
#endif
}
