// The JSON Lines reporter: every fact that the text mode shows something a
// script needs for, as one JSON line (app/json_events.h has the vocabulary);
// the other facts print nothing.
#pragma once

#include "report/reporter.h"

// The JSON Lines reporter (keeps identities, for the "removed" event).
Reporter json_reporter();
