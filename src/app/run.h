// The steps of a run that main reports itself.
#pragma once

#include "cryptoki/module_loader.h"
#include "report/reporter.h"
#include "watch/run_context.h"

// load_cryptoki_module into `run.module`, then LoadFailed or ExportsMissing
// to `reporter` when the module did not load. True when it loaded.
bool load_module(RunContext& run, CryptokiFunctions& functions, const char* path, const Reporter& reporter);
