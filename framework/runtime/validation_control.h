// The validation-control interface that the system platform's validation library hands out
// through its export "NotComDllGetInterface". Only the file check (the sixth function of the
// table) is used by the framework.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstdint>

namespace Norvel {

struct KzrValidationResult {
  uint32_t presenceMask;  // bit 2: the trust flags are valid
  uint32_t trustFlags;    // bit 8 (mode 512) or bit 1 (mode 4): the file is trusted
};

constexpr uint32_t kKzrModeLegacy = 4;
constexpr uint32_t kKzrModeCurrent = 512;
constexpr uint32_t kKzrPresenceTrust = 2;
constexpr uint32_t kKzrTrustedLegacy = 1;
constexpr uint32_t kKzrTrustedCurrent = 8;

struct IKzrValidationControl : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetVersion(DWORD* version) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOptions(DWORD options) = 0;
  virtual HRESULT STDMETHODCALLTYPE CheckFile(const wchar_t* path, DWORD mode, KzrValidationResult* result) = 0;
};

// Export of the validation library: narrow interface name, out interface pointer; 0 on success.
using NotComDllGetInterfaceFn = HRESULT(STDAPICALLTYPE*)(const char* name, void** out);

}  // namespace Norvel
