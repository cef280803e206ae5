// The module file reader over any bytes taken as a file. The source it reads
// through aborts on any request outside the file or over the read limit, and
// the facts must hold together whatever the file says:
//   - no processor, width or name for a file that is neither PE nor ELF, or
//     whose headers are damaged;
//   - a width of 32 or 64 for a PE or ELF whose headers were read;
//   - at most module_file_max_dependencies names, each non-empty and
//     NUL-terminated within its room, the rest of the room untouched zeros;
//   - a cut-short file's expected size past its end, a sound file's within.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cryptoki/module_file.h"

namespace {

struct Input {
  const std::uint8_t* data;
  std::size_t size;
};

bool read_input(void* context, std::uint64_t offset, void* out, std::size_t size) {
  const auto* input = static_cast<const Input*>(context);
  if (size > module_file_read_limit || offset > input->size || size > input->size - offset) {
    std::abort();
  }
  std::memcpy(out, input->data + offset, size);
  return true;
}

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input{data, size};
  const ModuleFileSource source{read_input, &input, size};
  ModuleFileFacts facts;
  std::memset(&facts, 0x5A, sizeof facts);
  read_module_file(source, facts);

  const bool headers_read = facts.format != ModuleFileFormat::none && facts.state != ModuleFileState::headers_damaged;
  if (!headers_read) {
    require(facts.architecture == CpuArchitecture::unknown && facts.bits == 0 && facts.machine == 0);
    require(!facts.is_library && facts.dependency_count == 0 && !facts.dependencies_complete);
  } else {
    require(facts.bits == 32 || facts.bits == 64);
    require(facts.architecture != CpuArchitecture::unknown);
    require((facts.state == ModuleFileState::cut_short) == (facts.expected_size > size));
  }
  require(facts.dependency_count <= module_file_max_dependencies);
  for (std::uint32_t index = 0; index < module_file_max_dependencies; ++index) {
    const char* name = facts.dependencies[index];
    const void* end = std::memchr(name, '\0', module_file_name_capacity);
    require(end != nullptr);
    const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(end) - name);
    require((length > 0) == (index < facts.dependency_count));
    for (std::size_t after = length; after < module_file_name_capacity; ++after) {
      require(name[after] == '\0');
    }
  }
  return 0;
}
