// The helper DLL of fake_vendor: one function that the module imports.
#pragma once

#include "cryptoki/cryptoki.h"

extern "C" CK_RV fake_vendor_helper_rv();
