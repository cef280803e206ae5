/*
 * Builds the fake's function table once, on the first call, and at the same time sets the fake's
 * shared state from the environment. Later calls return the same table and read no variable again.
 */
#include "fake_loadable.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fake_module.h"

const CryptokiFunctions& fake_loadable_functions() {
  static const CryptokiFunctions functions = [] {
    CryptokiFunctions table{};
    fake_fill_functions(table);
    if (const char* log = std::getenv("FAKE_P11_LOG")) {
      fake_module().log_path = log;
    }
    if (const char* scenario = std::getenv("FAKE_P11_SCENARIO")) {
      std::string error;
      if (!fake_load_scenario(scenario, error)) {
        std::fprintf(stderr, "fake_p11: %s\n", error.c_str());
        std::abort();
      }
    }
    return table;
  }();
  return functions;
}
