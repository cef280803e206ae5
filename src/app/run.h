// The steps of a run that main reports itself.
#pragma once

#include "cryptoki/module_loader.h"
#include "report/reporter.h"

// load_cryptoki_module, then LoadFailed or ExportsMissing to `reporter`
// when the module did not load. True when it loaded.
bool load_module(CryptokiFunctions& functions, const char* path, const Reporter& reporter);
