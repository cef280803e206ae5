// The words both reporters give a token's details and the verdicts the
// probe layer leaves unworded: one table per kind of flags, each row with
// the text mode's words and the JSON word, so that a flag added is one row.
#pragma once

#include <cstddef>

#include "app/text_pieces.h"
#include "probe/oaep_report.h"
#include "report/events.h"
#include "report/token_details.h"

struct FlagWords {
  CK_FLAGS flag;
  const char* text;  // "user PIN initialised"
  const char* word;  // "user-pin-initialized"
};

struct FlagTable {
  const FlagWords* rows;
  std::size_t count;
};

// CK_TOKEN_INFO's flags, CK_SLOT_INFO's, and the four CK_MECHANISM_INFO
// flags shown (hardware, encrypt, decrypt, generate key pair), each in
// the order of their bits.
extern const FlagTable token_flag_words;
extern const FlagTable slot_flag_words;
extern const FlagTable mechanism_flag_words;

// The bits of `flags` that `table` has no row for.
CK_FLAGS unnamed_flags(const FlagTable& table, CK_FLAGS flags);

// "1.05": major, then minor in two digits at least, as the firmware shows.
void version_text(const CK_VERSION& version, char (&text)[firmware_text_size]);

// The text after "OAEP Algorithm" and the JSON "verdict":
//   supported        "Supported"
//   not_supported    "Not Support"
//   probe_error      "probe error (<rv>)", with describe_rv's text
//   unknown          "unknown (mechanism list unavailable)"
//   not_initialized  "token not initialised: not probed"
//   nonstandard      "nonstandard (round trip works, but not as the standard says)"
//   pin_withheld     "user PIN locked: not probed", "user PIN on its final try: not probed",
//                    "PIN refused earlier in this run (<rv>): not probed",
//                    "PIN refused by 64 tokens already: not probed"
//   key_too_large    "key over 4096 bits: not probed"
// An rv's text or the number goes into `texts`.
TextPieces oaep_verdict_words(const OaepVerdict& verdict, PieceTexts& texts);

// The JSON "reason" of a withheld PIN: "user-pin-locked" and
// "user-pin-final-try" (the words of the token's flags), "refused-before",
// "refusals-full"; null for PinWithheld::no.
const char* pin_withheld_word(PinWithheld reason);

// The JSON "source" of a verdict: "probe", "mechanism-list" or
// "token-flags".
const char* oaep_source_word(OaepSource source);

// The state of a PIN as its four flags (and for the user PIN,
// CKF_USER_PIN_INITIALIZED) say it.
struct PinFlags {
  bool initialized;
  bool count_low;
  bool final_try;
  bool locked;
  bool to_be_changed;
};
PinFlags user_pin_flags(CK_FLAGS token_flags);
PinFlags so_pin_flags(CK_FLAGS token_flags);  // initialized is always true: no flag says otherwise
