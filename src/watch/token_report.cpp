#include "watch/token_report.h"

#include <cstdio>
#include <cstring>

#include "cryptoki/token_uri.h"
#include "platform/platform.h"
#include "probe/oaep_report.h"
#include "watch/token_details.h"

namespace {

constexpr std::size_t field_text_capacity = token_field_text_size - 1;

bool is_white_space(unsigned char byte) {
  return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n';
}

bool is_dropped(unsigned char byte) {
  return byte < 0x21 || byte == 0x7F;
}

void read_identity(const CK_TOKEN_INFO& info, CleanedIdentity& identity) {
  identity.known = true;
  clean_token_field(info.label, sizeof info.label, identity.label);
  clean_token_field(info.manufacturerID, sizeof info.manufacturerID, identity.manufacturer);
  clean_token_field(info.model, sizeof info.model, identity.model);
  clean_token_field(info.serialNumber, sizeof info.serialNumber, identity.serial);
  std::snprintf(identity.firmware, sizeof identity.firmware, "%u.%02u",
                static_cast<unsigned>(info.firmwareVersion.major), static_cast<unsigned>(info.firmwareVersion.minor));
  build_token_uri(info, identity.uri);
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

bool report_token(const CryptokiFunctions& functions, const ProbeContext& probe, CK_SLOT_ID slot,
                  const PlatformUtcTime& seen, const char* pin, const Reporter& reporter, KeptToken* kept,
                  const CK_SLOT_INFO* slot_info) {
  report_event(reporter, TokenArrived{slot});

  CleanedIdentity read{};
  CK_TOKEN_INFO info;
  std::memset(&info, 0, sizeof info);
  const CK_RV rv = functions.C_GetTokenInfo(slot, &info);
  if (rv != CKR_OK) {
    report_event(reporter, TokenInfoFailed{slot, rv});
  } else {
    read_identity(info, read);
    if (kept != nullptr) {
      *kept = KeptToken{token_identity(info), info.firmwareVersion};
    }
    TokenDetails details;
    read_token_details(functions, slot, info, slot_info, details);
    report_event(reporter, TokenIdentified{slot, read, details});
    OaepAssessment assessment;
    const std::uint64_t started_ms = platform_monotonic_ms();
    assess_oaep_support(functions, probe, slot, pin, info.flags, assessment);
    const std::uint64_t probe_ms = platform_monotonic_ms() - started_ms;
    report_event(reporter, OaepResult{slot, read, details, assessment, seen, probe_ms});
  }
  return rv == CKR_OK;
}

CleanedIdentity kept_identity(const KeptToken& kept) {
  CK_TOKEN_INFO info;
  std::memset(&info, 0, sizeof info);
  std::memcpy(info.label, kept.fields.label, sizeof info.label);
  std::memcpy(info.manufacturerID, kept.fields.manufacturer_id, sizeof info.manufacturerID);
  std::memcpy(info.model, kept.fields.model, sizeof info.model);
  std::memcpy(info.serialNumber, kept.fields.serial_number, sizeof info.serialNumber);
  info.firmwareVersion = kept.firmware;
  CleanedIdentity identity{};
  read_identity(info, identity);
  return identity;
}
