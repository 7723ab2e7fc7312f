#include "status/prot_provider_shim.h"

#include "base/qv_util_loader.h"
#include "base/unique_handle.h"
#include "runtime/trust_validator.h"

const IID IID_IQvProtectionCShim = {0x8F72BF9C, 0x108D, 0x49C7, {0xB7, 0x9C, 0xB4, 0xAB, 0x5F, 0x98, 0xA3, 0x93}};

namespace {

using QvModulePathFromCLSIDWFn = DWORD(WINAPI*)(const wchar_t* classText, wchar_t* path, DWORD size);

}  // namespace

bool IsComServerTrusted(REFCLSID classId) {
  QvUtilLoader utility;
  if (utility.Initialize() != 0 || utility.QvModulePathFromCLSIDW == nullptr) return false;
  wchar_t* text = nullptr;
  if (FAILED(StringFromCLSID(classId, &text)) || text == nullptr) return false;
  Norvel::UniqueCoTaskMem<wchar_t> classText(text);
  wchar_t path[MAX_PATH] = L"";
  auto modulePath = reinterpret_cast<QvModulePathFromCLSIDWFn>(utility.QvModulePathFromCLSIDW);
  if (modulePath(classText.get(), path, MAX_PATH) != 0) return false;
  path[MAX_PATH - 1] = L'\0';
  return Norvel::validateFileTrust(path) == 0;
}

HRESULT QvCreateInstance2(REFCLSID classId, IUnknown*, DWORD, REFIID interfaceId, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsComServerTrusted(classId)) return E_ACCESSDENIED;
  return Norvel::createInstanceViaValidatingFactory(classId, nullptr, CLSCTX_ALL, interfaceId, out);
}
