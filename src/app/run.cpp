#include "app/run.h"

bool load_module(RunContext& run, CryptokiFunctions& functions, const char* path, const Reporter& reporter) {
  const LoadResult result = load_cryptoki_module(run.module, functions, path, run.heap);
  switch (result.outcome) {
    case LoadOutcome::loaded:
      return true;
    case LoadOutcome::load_failed:
      report_event(reporter, LoadFailed{path, result.reason, result.code, result.not_handed_over, result.diagnosis});
      return false;
    case LoadOutcome::exports_missing:
      report_event(reporter, ExportsMissing{});
      return false;
  }
  return false;
}
