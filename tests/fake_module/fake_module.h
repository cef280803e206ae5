// A Cryptoki module of the tests' own whose answers each test sets.
//
// In-process tests fill a CryptokiFunctions table with fake_fill_functions()
// and set the answers through fake_module() directly; they may then patch
// single entries of the table. The loadable builds of the same code
// (fake_p11, fake_p11_required) read their answers from a scenario file named
// by FAKE_P11_SCENARIO on the first call (see fake_load_scenario), and
// append every call they receive to the file named by FAKE_P11_LOG.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cryptoki/cryptoki.h"
#include "cryptoki/module_loader.h"

struct FakeSlot {
  CK_SLOT_ID id = 0;
  bool token_present = true;
  CK_RV slot_info_rv = CKR_OK;
};

// What the module's slot list looks like for one pass of the watch loop. A
// pass begins with each C_GetSlotList call that asks for the count alone;
// after the last scripted pass, the last one repeats.
struct FakePass {
  std::vector<FakeSlot> slots;
  CK_RV count_rv = CKR_OK;  // the first call, which asks for the count
  CK_RV list_rv = CKR_OK;   // the second call, which fills the list
  // A slot appears between the two calls: the second answers
  // CKR_BUFFER_TOO_SMALL with the grown count.
  bool slot_added = false;
  // The second call answers CKR_OK but reports this many slots more than it
  // was given room for (and writes only what fits).
  CK_ULONG extra_reported = 0;
  // SIGINT is raised in the process when the pass begins.
  bool interrupt = false;
};

struct FakeToken {
  CK_TOKEN_INFO info{};
  CK_RV info_rv = CKR_OK;
};

struct FakeModule {
  CK_RV initialize_rv = CKR_OK;
  CK_RV finalize_rv = CKR_OK;
  std::uint32_t initialize_delay_ms = 0;  // C_Initialize sleeps this long first

  std::vector<FakePass> passes;
  std::size_t passes_begun = 0;
  // The token in each slot; a slot without an entry has fake_default_token().
  std::map<CK_SLOT_ID, FakeToken> tokens;

  // Every call received, one entry each, as "C_Name" followed by its main
  // arguments (see the entry points for the exact forms).
  std::vector<std::string> calls;
  std::string log_path;  // when set, each call is also appended to this file
};

FakeModule& fake_module();

// Back to the answers of a fresh module, with an empty call record.
void fake_reset();

// The token a slot holds unless a test says otherwise: label "Fake Token",
// vendor "Fake Vendor", model "Fake Model", serial "SN<slot>", firmware 1.0.
FakeToken fake_default_token(CK_SLOT_ID slot);

// Writes `text` into a blank-padded field of `size` bytes, cut at `size`.
void fake_set_field(unsigned char* field, std::size_t size, const std::string& text);

// Reads a scenario: one setting per line, "#" starts a comment. Values are
// numbers (0x.. for hex), texts are one word, "a quoted text" or hex:4142..
//   initialize RV | finalize RV | initialize_delay MS
//   pass [count_rv RV] [list_rv RV] [slot_added] [extra N] [interrupt]
//   slot ID [notoken] [info_rv RV]           (adds a slot to the last pass)
//   token ID [label T] [vendor T] [model T] [serial T] [firmware MAJ.MIN] [info_rv RV]
// Returns false, with the reason in `error`, for anything it cannot read.
bool fake_load_scenario(const char* path, std::string& error);

// All 21 entry points of the fake.
void fake_fill_functions(CryptokiFunctions& functions);

// How many calls of the named function were recorded.
int fake_call_count(const char* name);
