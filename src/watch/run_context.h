// What one run of the tool holds from its start to its end, in one place:
// main makes one and hands it, or the pieces a call needs, down. Nothing of
// it is reachable any other way; the stop flag alone stays the platform's
// (platform/interrupt.h), since the signal side must reach it. A test makes
// a fresh one per case.
//
// It lives with the watch loop, the lowest layer that sees every piece's
// type: the loop takes it whole, the probe its ProbeContext.
#pragma once

#include "crypto/digest_self_test.h"
#include "cryptoki/module_loader.h"
#include "platform/heap.h"
#include "probe/pin_refusals.h"
#include "probe/probe_context.h"

struct RunContext {
  Heap heap;                         // every block the run allocates
  CryptokiModule module;             // loaded by main, unloaded by main
  PinRefusals pin_refusals{};        // tokens that refused the PIN
  DigestSelfTest digest_self_test;   // run by the first probe
};

// The pieces of `run` the OAEP assessment takes.
inline ProbeContext probe_context(RunContext& run) {
  return ProbeContext{run.heap, run.pin_refusals, run.digest_self_test};
}
