#include "watch/token_report.h"

#include <cstdio>
#include <cstring>

#include "app/console.h"
#include "app/events.h"
#include "cryptoki/rv_names.h"
#include "probe/oaep_report.h"

namespace {

constexpr std::size_t field_text_capacity = token_field_text_size - 1;

bool is_white_space(unsigned char byte) {
  return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

bool is_dropped(unsigned char byte) {
  return byte < 0x21 || byte == 0x7F;
}

void print_field_text(const char* name, const char* text) {
  console_printf("  %-16s %s\n", name, text[0] == '\0' ? "(empty)" : text);
}

void read_identity(const CK_TOKEN_INFO& info, CleanedIdentity& identity) {
  identity.known = true;
  clean_token_field(info.label, sizeof info.label, identity.label);
  clean_token_field(info.manufacturerID, sizeof info.manufacturerID, identity.manufacturer);
  clean_token_field(info.model, sizeof info.model, identity.model);
  clean_token_field(info.serialNumber, sizeof info.serialNumber, identity.serial);
  std::snprintf(identity.firmware, sizeof identity.firmware, "%u.%02u",
                static_cast<unsigned>(info.firmwareVersion.major), static_cast<unsigned>(info.firmwareVersion.minor));
}

void print_token_info_error(CK_SLOT_ID slot, CK_RV rv, const char* rv_text) {
  char message[rv_text_size + 32];
  std::snprintf(message, sizeof message, "C_GetTokenInfo failed: %s", rv_text);
  JsonLine line;
  event_begin_error(line, "token-info-failed", message);
  json_add_number(line, "slot", slot);
  json_add_rv(line, rv);
  json_end_and_print(line);
}

void print_token_event(CK_SLOT_ID slot, const CleanedIdentity& identity, const OaepAssessment& assessment) {
  JsonLine line;
  event_begin(line, "token");
  json_add_identity(line, slot, identity);
  json_add_oaep(line, assessment);
  json_end_and_print(line);
}

}  // namespace

std::size_t clean_token_field(const unsigned char* field, std::size_t length, char (&text)[token_field_text_size]) {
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
  return used;
}

void print_token_field(const char* name, const unsigned char* field, std::size_t length) {
  char text[token_field_text_size];
  clean_token_field(field, length, text);
  print_field_text(name, text);
}

void json_add_identity(JsonLine& line, CK_SLOT_ID slot, const CleanedIdentity& identity) {
  json_add_number(line, "slot", slot);
  json_add_text(line, "label", identity.known ? identity.label : nullptr);
  json_add_text(line, "manufacturer", identity.known ? identity.manufacturer : nullptr);
  json_add_text(line, "model", identity.known ? identity.model : nullptr);
  json_add_text(line, "serial", identity.known ? identity.serial : nullptr);
  json_add_text(line, "firmware", identity.known ? identity.firmware : nullptr);
}

bool report_token(const CryptokiFunctions& functions, CK_SLOT_ID slot, const char* pin, CleanedIdentity* identity,
                  TokenIdentity* seen) {
  console_printf("[+] Token Info (Slot ID %lu)\n", slot);

  CleanedIdentity read{};
  CK_TOKEN_INFO info;
  std::memset(&info, 0, sizeof info);
  const CK_RV rv = functions.C_GetTokenInfo(slot, &info);
  if (rv != CKR_OK) {
    char text[rv_text_size];
    describe_rv(rv, text, sizeof text);
    console_printf("  [!] C_GetTokenInfo failed: %s\n", text);
    if (console_json()) {
      print_token_info_error(slot, rv, text);
    }
  } else {
    read_identity(info, read);
    if (seen != nullptr) {
      *seen = token_identity(info);
    }
    print_field_text("Token label", read.label);
    print_field_text("Token vendor", read.manufacturer);
    print_field_text("Token model", read.model);
    print_field_text("Serial number", read.serial);
    console_printf("  %-16s FW %s\n", "Versions", read.firmware);
    OaepAssessment assessment;
    assess_oaep_support(functions, slot, pin, assessment);
    print_oaep_report(assessment);
    if (console_json()) {
      print_token_event(slot, read, assessment);
    }
  }
  console_printf("\n");
  if (identity != nullptr) {
    *identity = read;
  }
  return rv == CKR_OK;
}
