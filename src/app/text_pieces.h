// A text of the reporters whose length nothing fixes, handed over in
// pieces: the text reporter prints them one after another and the JSON
// reporter joins them into one member (json_add_text_pieces), so that no
// buffer holds the whole text and nothing cuts it but the JSON line's own
// limit. The pieces point at constant words, at the facts' own texts and
// at the fixed-size texts of a PieceTexts that the caller keeps for as long
// as it uses them.
#pragma once

#include <cstddef>
#include <limits>

#include "cryptoki/cryptoki.h"
#include "cryptoki/rv_names.h"

// The most pieces a text is made of: the slot list's refused count, as
// words, the count, words and the limit.
inline constexpr std::size_t text_max_pieces = 4;

struct TextPieces {
  const char* pieces[text_max_pieces];  // the first `count`, none of them null
  std::size_t count;
};

// A CK_ULONG in decimal, every digit its type can have, and the NUL:
// "18446744073709551615" where it has 64 bits, "4294967295" where 32
// (Windows).
inline constexpr std::size_t number_text_size = std::numeric_limits<CK_ULONG>::digits10 + 2;

// Where a text's fixed-size pieces are written: describe_rv's text
// (rv_names.h fixes its size) and numbers in decimal.
struct PieceTexts {
  char rv[rv_text_size];
  char numbers[2][number_text_size];
};
