// The probe's second half: the OAEP variants tried with a key pair.
#pragma once

#include "cryptoki/module_loader.h"
#include "probe/probe_context.h"
#include "probe/probe_result.h"

// The key pair the trials use.
struct ProbeKeys {
  CK_OBJECT_HANDLE private_key;
  CK_OBJECT_HANDLE public_key;
  bool key_generated;                      // only generated keys are ever destroyed
  CK_OBJECT_HANDLE generated_public_key;   // 0 when none was generated
  CK_ULONG modulus_length;                 // k in bytes; 0 when unknown
};

// Tries the three OAEP variants with the session's key pair and records one
// status per variant, and the demo capture, in `result`. Takes its blocks
// from `context.heap`; skips the software check of a raw decryption when
// `context.digest_self_test` failed.
void run_oaep_trials(const CryptokiFunctions& functions, const ProbeContext& context, CK_SESSION_HANDLE session,
                     const ProbeKeys& keys, ProbeResult& result);
