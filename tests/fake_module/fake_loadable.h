// What the loadable builds of the fake share: the fake's entry points, set
// up from the environment on first use.
#pragma once

#include "cryptoki/module_loader.h"

// The fake's 23 entry points. The first call reads the scenario file named
// by FAKE_P11_SCENARIO (aborting the process when it cannot be read) and
// notes the log file named by FAKE_P11_LOG.
const CryptokiFunctions& fake_loadable_functions();
