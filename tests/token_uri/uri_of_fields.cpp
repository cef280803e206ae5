/*
 * Copies four fixed-width token fields into an otherwise zeroed CK_TOKEN_INFO, runs the program's
 * own builder on it, and returns the URI as a string that owns its text.
 */
#include "uri_of_fields.h"

#include <cstring>

#include "cryptoki/token_uri.h"

std::string uri_of_fields(const unsigned char (&label)[32], const unsigned char (&manufacturer)[32],
                          const unsigned char (&model)[16], const unsigned char (&serial)[16]) {
  CK_TOKEN_INFO info{};
  std::memcpy(info.label, label, sizeof info.label);
  std::memcpy(info.manufacturerID, manufacturer, sizeof info.manufacturerID);
  std::memcpy(info.model, model, sizeof info.model);
  std::memcpy(info.serialNumber, serial, sizeof info.serialNumber);
  char uri[token_uri_capacity];
  build_token_uri(info, uri);
  return uri;
}
