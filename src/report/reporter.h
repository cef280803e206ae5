// The one way the layers below the top tell what happened: a reporter,
// chosen by main (app/text_reporter.h or app/json_reporter.h) and passed
// down. Nothing below app/ knows which form the reporter writes.
#pragma once

#include "report/events.h"

struct Reporter {
  void* context;                                      // the reporter's own state, handed back to `report`
  void (*report)(void* context, const Event& event);  // says one fact
  // Whether the reporter names a removed token by the identity seen at its
  // arrival: the watch loop then keeps one identity per present slot (and
  // a failed allocation of them ends it as any other does).
  bool keeps_identities;
};

// Hands `event` to `reporter`.
inline void report_event(const Reporter& reporter, const Event& event) {
  reporter.report(reporter.context, event);
}
