// Prints JSON lines made by the writer from pseudo-random byte strings, for
// json_line_check.py to read with a real JSON parser. The first line is a
// JSON line with the line capacity; then, for each string, a line with its
// bytes in hex and the JSON line with the string as member "v". Strings are
// biased towards the bytes that UTF-8 decoders and JSON escaping trip over;
// one in twenty is long enough to be cut.
//
//   json_line_sample [LINES] [SEED]
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/console.h"
#include "app/json_line.h"
#include "platform/platform.h"

namespace {

std::uint64_t state = 0x9E3779B97F4A7C15ULL;

std::uint32_t next_random(std::uint32_t bound) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return static_cast<std::uint32_t>(state % bound);
}

const unsigned char awkward_bytes[] = {
    0x00, 0x01, 0x09, 0x0A, 0x0D, 0x1F, 0x20, '"',  '\\', '/',  0x7F, 0x80, 0x8F, 0x9F, 0xA0, 0xBF,
    0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF,
};

// A code point up to 0x1FFFFF in the UTF-8 shape of its size, surrogates and
// values beyond U+10FFFF included.
void append_code_point(std::string& bytes) {
  static const std::uint32_t limits[] = {0x80, 0x800, 0x10000, 0x200000};
  const std::uint32_t size = next_random(4) + 1;
  const std::uint32_t value = next_random(limits[size - 1]);
  if (size == 1) {
    bytes += static_cast<char>(value);
    return;
  }
  static const unsigned char leads[] = {0, 0, 0xC0, 0xE0, 0xF0};
  bytes += static_cast<char>(leads[size] | (value >> (6 * (size - 1))));
  for (std::uint32_t index = size - 1; index > 0; --index) {
    bytes += static_cast<char>(0x80 | ((value >> (6 * (index - 1))) & 0x3F));
  }
}

std::string random_bytes() {
  const std::uint32_t length = next_random(20) == 0 ? 600 + next_random(5000) : next_random(40);
  std::string bytes;
  while (bytes.size() < length) {
    const std::uint32_t kind = next_random(10);
    if (kind < 4) {
      bytes += static_cast<char>(awkward_bytes[next_random(sizeof awkward_bytes)]);
    } else if (kind < 7) {
      bytes += static_cast<char>(next_random(256));
    } else {
      append_code_point(bytes);
    }
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 3000;
  if (argc > 2) {
    state ^= std::strtoull(argv[2], nullptr, 10);
  }
  // As the program's JSON mode writes: LF alone, on Windows too.
  platform_write_standard_output_as_bytes();
  JsonLine line;
  json_begin(line);
  json_add_number(line, "capacity", json_line_capacity);
  json_end_and_print(line);

  static const char hex_digits[] = "0123456789abcdef";
  for (long index = 0; index < lines; ++index) {
    const std::string bytes = random_bytes();
    std::string hex;
    for (unsigned char byte : bytes) {
      hex += hex_digits[byte >> 4];
      hex += hex_digits[byte & 0xF];
    }
    console_printf("%s\n", hex.c_str());
    json_begin(line);
    json_add_number(line, "line", static_cast<std::uint64_t>(index));
    json_add_string(line, "v", bytes.data(), bytes.size());
    json_end_and_print(line);
  }
  return 0;
}
