// What the two halves of the probe share.
#pragma once

#include "cryptoki/module_loader.h"
#include "probe/probe_result.h"

inline constexpr CK_ULONG key_id_capacity = 128;

struct KeyId {
  CK_BYTE bytes[key_id_capacity];
  CK_ULONG length;             // from the size query, 1..128; 0 when unreadable
  CK_ULONG length_after_read;  // what the module reported after writing it
};

// The key pair the trials use.
struct ProbeKeys {
  CK_OBJECT_HANDLE private_key;
  CK_OBJECT_HANDLE public_key;
  bool key_generated;                      // only generated keys are ever destroyed
  CK_OBJECT_HANDLE generated_public_key;   // 0 when none was generated
  CK_ULONG modulus_length;                 // k in bytes; 0 when unknown
};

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

// Tries the three OAEP variants with the session's key pair and records one
// status per variant, and the demo capture, in `result`.
void run_oaep_trials(const CryptokiFunctions& functions, CK_SESSION_HANDLE session, const ProbeKeys& keys,
                     ProbeResult& result);
