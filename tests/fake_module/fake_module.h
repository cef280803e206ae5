// A Cryptoki module of the tests' own whose answers each test sets.
//
// In-process tests fill a CryptokiFunctions table with fake_fill_functions()
// and set the answers through fake_module() directly; they may then patch
// single entries of the table. The loadable builds of the same code
// (fake_p11, fake_p11_required) read their answers from a scenario file named
// by FAKE_P11_SCENARIO on the first call, and append every call they receive
// to the file named by FAKE_P11_LOG.
#pragma once

#include <string>
#include <vector>

#include "cryptoki/cryptoki.h"
#include "cryptoki/module_loader.h"

struct FakeModule {
  CK_RV initialize_rv = CKR_OK;
  CK_RV finalize_rv = CKR_OK;

  // Every call received, one entry each, as "C_Name" followed by its main
  // arguments (see fake_module.cpp for the exact forms).
  std::vector<std::string> calls;
  std::string log_path;  // when set, each call is also appended to this file
};

FakeModule& fake_module();

// Back to the answers of a fresh module, with an empty call record.
void fake_reset();

// Reads a scenario: one setting per line, "#" starts a comment.
//   initialize <rv>     what C_Initialize answers (number, 0x.. for hex)
//   finalize <rv>       what C_Finalize answers
// Returns false, with the reason in `error`, for a line it does not know.
bool fake_load_scenario(const char* path, std::string& error);

// All 21 entry points of the fake.
void fake_fill_functions(CryptokiFunctions& functions);

// How many calls of the named function were recorded.
int fake_call_count(const char* name);
