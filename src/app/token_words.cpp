#include "app/token_words.h"

#include <cstdio>
#include <iterator>

#include "cryptoki/rv_names.h"
#include "probe/pin_refusals.h"

namespace {

constexpr FlagWords token_rows[] = {
    {CKF_RNG, "RNG", "rng"},
    {CKF_WRITE_PROTECTED, "write protected", "write-protected"},
    {CKF_LOGIN_REQUIRED, "login required", "login-required"},
    {CKF_USER_PIN_INITIALIZED, "user PIN initialised", "user-pin-initialized"},
    {CKF_RESTORE_KEY_NOT_NEEDED, "restore key not needed", "restore-key-not-needed"},
    {CKF_CLOCK_ON_TOKEN, "clock", "clock-on-token"},
    {CKF_PROTECTED_AUTHENTICATION_PATH, "protected authentication path", "protected-authentication-path"},
    {CKF_DUAL_CRYPTO_OPERATIONS, "dual crypto operations", "dual-crypto-operations"},
    {CKF_TOKEN_INITIALIZED, "token initialised", "token-initialized"},
    {CKF_SECONDARY_AUTHENTICATION, "secondary authentication", "secondary-authentication"},
    {CKF_USER_PIN_COUNT_LOW, "user PIN count low", "user-pin-count-low"},
    {CKF_USER_PIN_FINAL_TRY, "user PIN final try", "user-pin-final-try"},
    {CKF_USER_PIN_LOCKED, "user PIN locked", "user-pin-locked"},
    {CKF_USER_PIN_TO_BE_CHANGED, "user PIN to be changed", "user-pin-to-be-changed"},
    {CKF_SO_PIN_COUNT_LOW, "SO PIN count low", "so-pin-count-low"},
    {CKF_SO_PIN_FINAL_TRY, "SO PIN final try", "so-pin-final-try"},
    {CKF_SO_PIN_LOCKED, "SO PIN locked", "so-pin-locked"},
    {CKF_SO_PIN_TO_BE_CHANGED, "SO PIN to be changed", "so-pin-to-be-changed"},
    {CKF_ERROR_STATE, "error state", "error-state"},
};

constexpr FlagWords slot_rows[] = {
    {CKF_TOKEN_PRESENT, "token present", "token-present"},
    {CKF_REMOVABLE_DEVICE, "removable", "removable-device"},
    {CKF_HW_SLOT, "hardware slot", "hardware-slot"},
};

constexpr FlagWords mechanism_rows[] = {
    {CKF_HW, "hardware", "hardware"},
    {CKF_ENCRYPT, "encrypt", "encrypt"},
    {CKF_DECRYPT, "decrypt", "decrypt"},
    {CKF_GENERATE_KEY_PAIR, "generate key pair", "generate-key-pair"},
};

constexpr const char* verdict_supported = "Supported";
constexpr const char* verdict_not_supported = "Not Support";
constexpr const char* verdict_unknown = "unknown (mechanism list unavailable)";
constexpr const char* verdict_not_initialized = "token not initialised: not probed";
constexpr const char* verdict_nonstandard = "nonstandard (round trip works, but not as the standard says)";
constexpr const char* verdict_key_too_large = "key over 4096 bits: not probed";

// The words of a withheld PIN after "OAEP Algorithm".
TextPieces pin_withheld_text(const OaepVerdict& verdict, PieceTexts& texts) {
  switch (verdict.withheld) {
    case PinWithheld::locked:
      return TextPieces{{"user PIN locked: not probed"}, 1};
    case PinWithheld::final_try:
      return TextPieces{{"user PIN on its final try: not probed"}, 1};
    case PinWithheld::refused_before:
      describe_rv(verdict.rv, texts.rv, sizeof texts.rv);
      return TextPieces{{"PIN refused earlier in this run (", texts.rv, "): not probed"}, 3};
    case PinWithheld::refusals_full:
      std::snprintf(texts.numbers[0], sizeof texts.numbers[0], "%d", pin_refusal_capacity);
      return TextPieces{{"PIN refused by ", texts.numbers[0], " tokens already: not probed"}, 3};
    case PinWithheld::no:
      break;
  }
  return TextPieces{{"not probed"}, 1};
}

}  // namespace

const FlagTable token_flag_words{token_rows, std::size(token_rows)};
const FlagTable slot_flag_words{slot_rows, std::size(slot_rows)};
const FlagTable mechanism_flag_words{mechanism_rows, std::size(mechanism_rows)};

CK_FLAGS unnamed_flags(const FlagTable& table, CK_FLAGS flags) {
  for (std::size_t index = 0; index < table.count; ++index) {
    flags &= ~table.rows[index].flag;
  }
  return flags;
}

void version_text(const CK_VERSION& version, char (&text)[firmware_text_size]) {
  std::snprintf(text, sizeof text, "%u.%02u", static_cast<unsigned>(version.major),
                static_cast<unsigned>(version.minor));
}

TextPieces oaep_verdict_words(const OaepVerdict& verdict, PieceTexts& texts) {
  switch (verdict.kind) {
    case OaepVerdictKind::supported:
      return TextPieces{{verdict_supported}, 1};
    case OaepVerdictKind::not_supported:
      return TextPieces{{verdict_not_supported}, 1};
    case OaepVerdictKind::probe_error:
      describe_rv(verdict.rv, texts.rv, sizeof texts.rv);
      return TextPieces{{"probe error (", texts.rv, ")"}, 3};
    case OaepVerdictKind::unknown:
      return TextPieces{{verdict_unknown}, 1};
    case OaepVerdictKind::not_initialized:
      return TextPieces{{verdict_not_initialized}, 1};
    case OaepVerdictKind::nonstandard:
      return TextPieces{{verdict_nonstandard}, 1};
    case OaepVerdictKind::pin_withheld:
      return pin_withheld_text(verdict, texts);
    case OaepVerdictKind::key_too_large:
      return TextPieces{{verdict_key_too_large}, 1};
  }
  return TextPieces{{}, 0};
}

const char* pin_withheld_word(PinWithheld reason) {
  switch (reason) {
    case PinWithheld::no:
      return nullptr;
    case PinWithheld::locked:
      return "user-pin-locked";
    case PinWithheld::final_try:
      return "user-pin-final-try";
    case PinWithheld::refused_before:
      return "refused-before";
    case PinWithheld::refusals_full:
      return "refusals-full";
  }
  return nullptr;
}

const char* oaep_source_word(OaepSource source) {
  switch (source) {
    case OaepSource::probe:
      return "probe";
    case OaepSource::mechanism_list:
      return "mechanism-list";
    case OaepSource::token_flags:
      return "token-flags";
  }
  return "probe";
}

PinFlags user_pin_flags(CK_FLAGS token_flags) {
  return PinFlags{(token_flags & CKF_USER_PIN_INITIALIZED) != 0, (token_flags & CKF_USER_PIN_COUNT_LOW) != 0,
                  (token_flags & CKF_USER_PIN_FINAL_TRY) != 0, (token_flags & CKF_USER_PIN_LOCKED) != 0,
                  (token_flags & CKF_USER_PIN_TO_BE_CHANGED) != 0};
}

PinFlags so_pin_flags(CK_FLAGS token_flags) {
  return PinFlags{true, (token_flags & CKF_SO_PIN_COUNT_LOW) != 0, (token_flags & CKF_SO_PIN_FINAL_TRY) != 0,
                  (token_flags & CKF_SO_PIN_LOCKED) != 0, (token_flags & CKF_SO_PIN_TO_BE_CHANGED) != 0};
}
