// Reading a key's attributes and searching a token's objects: the lengths
// and counts a module reports are checked here before they are used.
#pragma once

#include "cryptoki/module_loader.h"

inline constexpr CK_ULONG key_id_capacity = 128;

struct KeyId {
  CK_BYTE bytes[key_id_capacity];
  CK_ULONG length;             // from the size query, 1..128; 0 when unreadable
  CK_ULONG length_after_read;  // what the module reported after writing it
};

// Reads one CK_ULONG attribute; CKR_FUNCTION_FAILED when the module says its
// length is not that of a CK_ULONG, CKR_FUNCTION_NOT_SUPPORTED without
// C_GetAttributeValue. `value` is written only once the length is right.
CK_RV get_ulong_attribute(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_TYPE type, CK_ULONG& value);

// The key's modulus size in bits: CKA_MODULUS_BITS, else 8 × the length of
// CKA_MODULUS. `bits` is 0 unless the result is CKR_OK.
CK_RV get_key_bits(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                   CK_ULONG& bits);

// Reads an object's CKA_ID: a size query that must give 1..128 bytes, then
// the value. False, with both lengths 0, when either call fails.
bool read_key_id(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                 KeyId& id);

// One search: C_FindObjectsInit, one C_FindObjects for up to `capacity`
// handles, C_FindObjectsFinal. False when the search could not start (no
// Final is called then); otherwise `found` is what the module returned,
// never more than `capacity`, and 0 when C_FindObjects failed.
bool search_objects(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, CK_ATTRIBUTE* search_template,
                    CK_ULONG template_count, CK_OBJECT_HANDLE* handles, CK_ULONG capacity, CK_ULONG& found);

// A public key whose modulus has `bits` bits, preferring one whose CKA_ID
// equals the private key's; 0 when there is none. Only the first 32
// encryption keys the token lists are looked at.
CK_OBJECT_HANDLE find_matching_public_key(const CryptokiFunctions& functions, CK_SESSION_HANDLE session,
                                          CK_OBJECT_HANDLE private_key, CK_ULONG bits);
