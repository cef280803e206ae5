// The version resource of the Windows program, read back from the built
// usbkey-watch.exe beside this test through the calls that the file's
// Details tab uses: the numbers, the language the strings are under, and
// every string, which must agree with what --version prints; and the
// application manifest that the loader reads when the program starts.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/version.h"

namespace {

std::wstring program_path() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1) + L"usbkey-watch.exe";
}

std::string narrow(const wchar_t* text, UINT length) {
  std::string result;
  for (UINT index = 0; index < length && text[index] != L'\0'; ++index) {
    result += text[index] < 0x80 ? static_cast<char>(text[index]) : '?';
  }
  return result;
}

TEST(VersionResource, ThePropertiesShowTheVersionThatTheProgramPrints) {
  const std::wstring path = program_path();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_NE(size, 0u) << "no version resource, error " << GetLastError();
  std::vector<unsigned char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const DWORD version_high = MAKELONG(USBKEY_TEST_VERSION_MINOR, USBKEY_TEST_VERSION_MAJOR);
  const DWORD version_low = MAKELONG(0, USBKEY_TEST_VERSION_PATCH);
  EXPECT_EQ(fixed->dwFileVersionMS, version_high);
  EXPECT_EQ(fixed->dwFileVersionLS, version_low);
  EXPECT_EQ(fixed->dwProductVersionMS, version_high);
  EXPECT_EQ(fixed->dwProductVersionLS, version_low);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  // The strings are looked up under the language and code page that the
  // translation names: a table under any other pair shows nothing.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  const auto* translation = static_cast<const WORD*>(value);
  wchar_t table[40];
  std::swprintf(table, 40, L"\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);

  ASSERT_STREQ(program_version(), USBKEY_TEST_VERSION);
  ASSERT_STREQ(program_build(), USBKEY_TEST_BUILD);
  const std::string product_version = std::string(version_line()).substr(sizeof "usbkey-watch " - 1);
  const struct {
    const wchar_t* name;
    std::string text;
  } strings[] = {
      {L"FileVersion", USBKEY_TEST_VERSION},
      {L"ProductVersion", product_version},
      {L"ProductName", "usbkey-watch"},
      {L"FileDescription", "Watches USB crypto tokens through a PKCS#11 module"},
      {L"OriginalFilename", "usbkey-watch.exe"},
      {L"LegalCopyright", "Copyright (c) 2026 The usbkey-watch developers. MIT License."},
  };
  for (const auto& string : strings) {
    const std::wstring name = std::wstring(table) + string.name;
    SCOPED_TRACE(narrow(name.c_str(), static_cast<UINT>(name.size())));
    ASSERT_TRUE(VerQueryValueW(block.data(), name.c_str(), &value, &length));
    EXPECT_EQ(narrow(static_cast<const wchar_t*>(value), length), string.text);
  }
}

// The manifest the system takes at start-up (resource 1 of type
// RT_MANIFEST): long-path aware, so that Windows with long paths enabled
// takes the module's path past MAX_PATH; run as the user who started it.
TEST(VersionResource, TheManifestDeclaresLongPathAwareness) {
  const std::wstring path = program_path();
  HMODULE program = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr) << "error " << GetLastError();
  HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr) << "no manifest, error " << GetLastError();
  const DWORD size = SizeofResource(program, found);
  HGLOBAL loaded = LoadResource(program, found);
  ASSERT_NE(loaded, nullptr);
  const std::string manifest(static_cast<const char*>(LockResource(loaded)), size);
  FreeLibrary(program);
  EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
                          "</longPathAware>"),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos) << manifest;
}

}  // namespace
