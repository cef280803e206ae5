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

// What reading an attribute came to. Only call_failed carries a module's
// answer; the others are this reader's own findings.
enum class AttributeOutcome {
  read,            // the value is there
  call_failed,     // C_GetAttributeValue failed: AttributeRead::rv is its answer
  wrong_length,    // the module gave a length the attribute cannot have
  no_entry_point,  // the module has no C_GetAttributeValue
};

struct AttributeRead {
  AttributeOutcome outcome;
  CK_RV rv;  // C_GetAttributeValue's answer for AttributeOutcome::call_failed; else CKR_OK
};

// Reads one CK_ULONG attribute: a size query that must give the length of a
// CK_ULONG (else AttributeOutcome::wrong_length), then the value. `value`
// is written only once the length is right, and holds the attribute only
// for AttributeOutcome::read.
AttributeRead get_ulong_attribute(const CryptokiFunctions& functions, CK_SESSION_HANDLE session,
                                  CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_ULONG& value);

// The key's modulus size in bits: CKA_MODULUS_BITS when it reads as a
// number above 0, else 8 × the length of CKA_MODULUS; the outcome is then
// that of CKA_MODULUS's size query, AttributeOutcome::wrong_length for a
// length of 0 or one whose bit count does not fit a CK_ULONG. `bits` is 0
// unless the outcome is AttributeOutcome::read.
AttributeRead get_key_bits(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                           CK_ULONG& bits);

// Reads an object's CKA_ID: a size query that must give 1..128 bytes, then
// the value. False, with both lengths 0, when either call fails.
bool read_key_id(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                 KeyId& id);

// Reads a byte-string attribute: a size query that must give 1..`capacity`
// bytes, then the value into `bytes`. On true, `length` is the size query's
// answer and `length_after_read` what the module reported after writing;
// false, with both 0 and `bytes` unread, when either call fails or the size
// is out of range.
bool read_bytes_attribute(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_TYPE type, CK_BYTE* bytes, CK_ULONG capacity, CK_ULONG& length,
                          CK_ULONG& length_after_read);

// Room for a public key's CKA_MODULUS (4096 bits, and leading zero bytes a
// module may add) and CKA_PUBLIC_EXPONENT.
inline constexpr CK_ULONG modulus_capacity = 1024;
inline constexpr CK_ULONG exponent_capacity = 64;

struct PublicValues {
  CK_BYTE modulus[modulus_capacity];
  CK_ULONG modulus_length;  // 0 when unreadable
  CK_BYTE exponent[exponent_capacity];
  CK_ULONG exponent_length;  // 0 when unreadable
};

// Reads CKA_MODULUS and CKA_PUBLIC_EXPONENT of a public key. False, with
// both lengths 0, unless both are read and the module reports after each
// read the length that its size query gave.
bool read_public_values(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                        PublicValues& values);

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
