// Our URI builder behind plain byte arrays, for test programs that take the
// Cryptoki types from another header (p11-kit's) and cannot include ours.
#pragma once

#include <string>

// build_token_uri of a token with these four fields.
std::string uri_of_fields(const unsigned char (&label)[32], const unsigned char (&manufacturer)[32],
                          const unsigned char (&model)[16], const unsigned char (&serial)[16]);
