#include "watch/token_report.h"

#include <cstring>

#include "app/console.h"
#include "cryptoki/rv_names.h"
#include "probe/oaep_report.h"

namespace {

constexpr std::size_t field_text_capacity = 65;

bool is_white_space(unsigned char byte) {
  return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

bool is_dropped(unsigned char byte) {
  return byte < 0x21 || byte == 0x7F;
}

}  // namespace

void print_token_field(const char* name, const unsigned char* field, std::size_t length) {
  char text[field_text_capacity + 1];
  std::size_t used = 0;
  for (std::size_t index = 0; index < length && used < field_text_capacity; ++index) {
    const unsigned char byte = field[index];
    if (byte == 0) {
      break;
    }
    if (is_white_space(byte)) {
      if (used > 0 && text[used - 1] != ' ') {
        text[used++] = ' ';
      }
    } else if (!is_dropped(byte)) {
      text[used++] = static_cast<char>(byte);
    }
  }
  while (used > 0 && text[used - 1] == ' ') {
    --used;
  }
  text[used] = '\0';
  console_printf("  %-16s %s\n", name, used == 0 ? "(empty)" : text);
}

void report_token(const CryptokiFunctions& functions, CK_SLOT_ID slot, const char* pin) {
  console_printf("[+] Token Info (Slot ID %lu)\n", slot);

  CK_TOKEN_INFO info;
  std::memset(&info, 0, sizeof info);
  const CK_RV rv = functions.C_GetTokenInfo(slot, &info);
  if (rv != CKR_OK) {
    char text[rv_text_size];
    describe_rv(rv, text, sizeof text);
    console_printf("  [!] C_GetTokenInfo failed: %s\n", text);
  } else {
    print_token_field("Token label", info.label, sizeof info.label);
    print_token_field("Token vendor", info.manufacturerID, sizeof info.manufacturerID);
    print_token_field("Token model", info.model, sizeof info.model);
    print_token_field("Serial number", info.serialNumber, sizeof info.serialNumber);
    console_printf("  %-16s FW %u.%02u\n", "Versions", static_cast<unsigned>(info.firmwareVersion.major),
                   static_cast<unsigned>(info.firmwareVersion.minor));
    report_oaep_support(functions, slot, pin);
  }
  console_printf("\n");
}
