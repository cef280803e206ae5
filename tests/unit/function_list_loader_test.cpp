// The loader against modules that export C_GetFunctionList alone.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/run.h"
#include "app/text_reporter.h"
#include "cryptoki/module_loader.h"

namespace {

// One row of the suite: a module to load and the verdict expected of it. `loads` alone decides the
// expected result, output, loaded handle and table contents.
struct ListModuleCase {
  const char* name;  // built beside this program, where ctest runs it
  bool loads;
};

// GoogleTest finds this overload by argument type and names the module in a failure, where it
// would otherwise dump the struct's raw bytes.
void PrintTo(const ListModuleCase& module, std::ostream* out) {
  *out << module.name;
}

class FunctionListLoader : public testing::TestWithParam<ListModuleCase> {};

TEST_P(FunctionListLoader, TakesEveryEntryFromASoundListAndLeavesNothingLoadedOtherwise) {
  const ListModuleCase& module = GetParam();
  const std::string path = std::string("./") + module.name + USBKEY_MODULE_SUFFIX;
  RunContext run;
  CryptokiFunctions functions{};
  testing::internal::CaptureStdout();
  const int result = load_module(run, functions, path.c_str(), text_reporter()) ? 1 : 0;
  const std::string output = testing::internal::GetCapturedStdout();

  EXPECT_EQ(result, module.loads ? 1 : 0);
  EXPECT_EQ(output, module.loads ? "" : "[!] Library is missing required PKCS#11 export functions\n");
  EXPECT_EQ(run.module.handle != nullptr, module.loads);
  // The fake's list holds all 23 entries the tool uses: a sound list fills
  // every one of them, a refused one leaves the table cleared.
  const auto* entries = reinterpret_cast<void* const*>(&functions);
  for (std::size_t index = 0; index < sizeof functions / sizeof(void*); ++index) {
    EXPECT_EQ(entries[index] != nullptr, module.loads) << "entry " << index;
  }
  unload_cryptoki_module(run.module);
}

INSTANTIATE_TEST_SUITE_P(ListModules, FunctionListLoader,
                         testing::Values(ListModuleCase{"fake_p11_list", true}, ListModuleCase{"fake_p11_list_v3", true},
                                         ListModuleCase{"fake_p11_list_v1", false},
                                         ListModuleCase{"fake_p11_list_v4", false},
                                         ListModuleCase{"fake_p11_list_null", false},
                                         ListModuleCase{"fake_p11_list_fails", false},
                                         ListModuleCase{"fake_p11_list_no_token_info", false}),
                         [](const testing::TestParamInfo<ListModuleCase>& test) {
                           // Test names must be unique and made of letters, digits and
                           // underscores, which limits how modules can be named.
                           return std::string(test.param.name);
                         });

}  // namespace
