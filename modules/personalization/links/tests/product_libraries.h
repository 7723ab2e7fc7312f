// The product's resource libraries laid out as an installation has them, in a folder of the
// test's own: "<folder>\product\QvRes.dll" registered as "ResDll", the partner library in
// "<folder>\product\<lcid>\QvOemRes.dll", "<folder>\ui\Skinmold.dll" beside the registered
// "UIDll". The registration is written to HKLM, so a test makes its HKLM sandbox first.
#pragma once

#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <string>

#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/stand_ins.h"
#include "norvel_test/temp_folder.h"

namespace LinksTest {

class ProductLibraries {
 public:
  static constexpr const wchar_t* kRegistration = L"SOFTWARE\\Quorva\\QWK\\Settings\\ApplicationInfo\\qwk";

  // The partner library goes into the folder of `partnerLcid` (0: none).
  explicit ProductLibraries(unsigned partnerLcid) {
    EXPECT_TRUE(NorvelTest::copyStandIn(L"resourcelibs\\QvRes.dll", resourceLibrary()));
    EXPECT_TRUE(NorvelTest::copyStandIn(L"resourcelibs\\Skinmold.dll", oemUiLibrary()));
    if (partnerLcid != 0) {
      EXPECT_TRUE(NorvelTest::copyStandIn(L"resourcelibs\\QvOemRes.dll", partnerLibrary(partnerLcid)));
    }
    EXPECT_TRUE(NorvelTest::HklmSandbox::setText(kRegistration, L"ResDll", resourceLibrary()));
    EXPECT_TRUE(NorvelTest::HklmSandbox::setText(kRegistration, L"UIDll", folder.file(L"ui\\QvUi.dll")));
  }

  std::wstring resourceLibrary() const { return folder.file(L"product\\QvRes.dll"); }
  std::wstring partnerLibrary(unsigned lcid) const {
    return folder.file(L"product\\" + std::to_wstring(lcid) + L"\\QvOemRes.dll");
  }
  std::wstring oemUiLibrary() const { return folder.file(L"ui\\Skinmold.dll"); }
  // Whether this process has the library loaded: as code (in the module list), or mapped as a
  // resource library (as data, which the module list does not show).
  static bool loaded(const std::wstring& path) {
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(), &module)) return true;
    MEMORY_BASIC_INFORMATION region{};
    for (const BYTE* at = nullptr; VirtualQuery(at, &region, sizeof(region)) == sizeof(region);
         at = static_cast<const BYTE*>(region.BaseAddress) + region.RegionSize) {
      if (region.Type != MEM_IMAGE || region.BaseAddress != region.AllocationBase) continue;
      wchar_t name[MAX_PATH * 2] = L"";
      if (GetMappedFileNameW(GetCurrentProcess(), region.BaseAddress, name, MAX_PATH * 2) == 0) continue;
      if (_wcsicmp(dosPath(name).c_str(), path.c_str()) == 0) return true;
    }
    return false;
  }
  // A mapped file's name ("\Device\HarddiskVolume1\..." on Windows, "\??\C:\..." under Wine)
  // as a drive path.
  static std::wstring dosPath(const std::wstring& name) {
    if (name.rfind(L"\\??\\", 0) == 0) return name.substr(4);
    for (wchar_t drive = L'A'; drive <= L'Z'; ++drive) {
      const wchar_t letter[3] = {drive, L':', L'\0'};
      wchar_t device[MAX_PATH] = L"";
      if (QueryDosDeviceW(letter, device, MAX_PATH) == 0) continue;
      const std::wstring prefix = std::wstring(device) + L"\\";
      if (name.size() > prefix.size() && _wcsnicmp(name.c_str(), prefix.c_str(), prefix.size()) == 0) {
        return std::wstring(letter) + name.substr(prefix.size() - 1);
      }
    }
    return name;
  }

  NorvelTest::TempFolder folder{L"links"};
};

}  // namespace LinksTest
