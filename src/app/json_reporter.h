// The JSON Lines reporter: every fact that the text mode shows something a
// script needs for, as one JSON line (app/json_events.h has the vocabulary);
// the other facts print nothing.
#pragma once

#include "platform/platform.h"
#include "report/reporter.h"

// The JSON Lines reporter (keeps identities, for the "removed" event). Its
// lines go to `kept` (platform_keep_standard_output), which must outlive
// it, or to standard output when `kept` is null.
Reporter json_reporter(const PlatformKeptOutput* kept = nullptr);
