// For the tests of texts handed over in pieces: the text they make.
#pragma once

#include <string>

#include "app/text_pieces.h"

inline std::string joined(const TextPieces& text) {
  std::string whole;
  for (std::size_t index = 0; index < text.count; ++index) {
    whole += text.pieces[index];
  }
  return whole;
}
