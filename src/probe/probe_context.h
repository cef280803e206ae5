// What the OAEP assessment takes from the run beside the module: the pieces
// of the run's context (watch/run_context.h) that it reads and changes.
#pragma once

#include "crypto/digest_self_test.h"
#include "platform/heap.h"
#include "probe/pin_refusals.h"

struct ProbeContext {
  Heap& heap;                       // every block the assessment takes
  PinRefusals& pin_refusals;        // read before a login, added to when the PIN is refused
  DigestSelfTest& digest_self_test;  // run by the first probe, read before each software check
};
