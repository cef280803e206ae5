#include "platform/architecture.h"

namespace {

struct ArchitectureName {
  CpuArchitecture architecture;
  const char* name;
  std::uint32_t bits;
};

constexpr ArchitectureName architecture_names[] = {
    {CpuArchitecture::x86, "x86", 32},
    {CpuArchitecture::x64, "x64", 64},
    {CpuArchitecture::arm, "ARM", 32},
    {CpuArchitecture::arm64, "ARM64", 64},
    {CpuArchitecture::other, "another processor", 0},
};

}  // namespace

const char* architecture_name(CpuArchitecture architecture) {
  for (const ArchitectureName& entry : architecture_names) {
    if (entry.architecture == architecture) {
      return entry.name;
    }
  }
  return "an unknown processor";
}

std::uint32_t architecture_bits(CpuArchitecture architecture) {
  for (const ArchitectureName& entry : architecture_names) {
    if (entry.architecture == architecture) {
      return entry.bits;
    }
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
