// The details of a token that has arrived: what its CK_TOKEN_INFO and its
// slot's CK_SLOT_INFO hold beside the identity, and two C_GetMechanismInfo
// calls for the RSA limits.
#pragma once

#include "cryptoki/module_loader.h"
#include "report/token_details.h"

// Fills `details` from `info` (the token's CK_TOKEN_INFO), from `slot_info`
// when it is not null (the slot's CK_SLOT_INFO as the listing read it), and
// from C_GetMechanismInfo for CKM_RSA_PKCS_KEY_PAIR_GEN and
// CKM_RSA_PKCS_OAEP (two calls; none when the module lacks the entry
// point). Text fields are cleaned as the identity's are (clean_token_field);
// utcTime only when CKF_CLOCK_ON_TOKEN is set. Numbers are kept as given.
void read_token_details(const CryptokiFunctions& functions, CK_SLOT_ID slot, const CK_TOKEN_INFO& info,
                        const CK_SLOT_INFO* slot_info, TokenDetails& details);
