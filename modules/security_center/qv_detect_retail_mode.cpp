#include "qv_detect_retail_mode.h"

#include <hstring.h>

#include <exception>

#include "base/com_owners.h"
#include "base/logging.h"
#include "base/os_info_proxy.h"
#include "base/qv_registry.h"
#include "runtime/library_loaders.h"

namespace Norvel {
namespace {

const wchar_t kQwkKey[] = L"SOFTWARE\\Quorva\\QWK";
const wchar_t kRetailInfoClass[] = L"Windows.System.Profile.RetailInfo";

using RoInitializeFunction = HRESULT(WINAPI*)(int initType);
using RoUninitializeFunction = void(WINAPI*)();
using RoGetActivationFactoryFunction = HRESULT(WINAPI*)(HSTRING classId, REFIID iid, void** factory);
using WindowsCreateStringReferenceFunction = HRESULT(WINAPI*)(PCWSTR text, UINT32 length, HSTRING_HEADER* header,
                                                               HSTRING* string);

// combase.dll of the system folder, loaded once and kept for the process.
struct Combase {
  RoInitializeFunction roInitialize = nullptr;
  RoUninitializeFunction roUninitialize = nullptr;
  RoGetActivationFactoryFunction getActivationFactory = nullptr;
  WindowsCreateStringReferenceFunction createStringReference = nullptr;
};

const Combase& combase() {
  static const Combase bound = [] {
    Combase c;
    HMODULE library = loadSystemLibrary(L"combase.dll", 0);
    if (library == nullptr) return c;
    c.roInitialize = reinterpret_cast<RoInitializeFunction>(GetProcAddress(library, "RoInitialize"));
    c.roUninitialize = reinterpret_cast<RoUninitializeFunction>(GetProcAddress(library, "RoUninitialize"));
    c.getActivationFactory =
        reinterpret_cast<RoGetActivationFactoryFunction>(GetProcAddress(library, "RoGetActivationFactory"));
    c.createStringReference = reinterpret_cast<WindowsCreateStringReferenceFunction>(
        GetProcAddress(library, "WindowsCreateStringReference"));
    return c;
  }();
  return bound;
}

bool readDword(const wchar_t* name, DWORD flags, DWORD& value) {
  DWORD read = 0;
  DWORD type = 0;
  DWORD size = sizeof read;
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, kQwkKey, name, &type, &read, &size, flags) != ERROR_SUCCESS) return false;
  if (size != sizeof read || type != REG_DWORD) return false;
  value = read;
  return true;
}

}  // namespace

HRESULT RetailInfoAPI::roInitialize() {
  const Combase& c = combase();
  return c.roInitialize != nullptr ? c.roInitialize(0 /* RO_INIT_SINGLETHREADED */) : E_NOTIMPL;
}

void RetailInfoAPI::roUninitialize() {
  const Combase& c = combase();
  if (c.roUninitialize != nullptr) c.roUninitialize();
}

HRESULT RetailInfoAPI::getRetailInfoStatics(IRetailInfoStatics** statics) {
  const Combase& c = combase();
  if (c.getActivationFactory == nullptr || c.createStringReference == nullptr) return E_NOTIMPL;
  HSTRING_HEADER header = {};
  HSTRING name = nullptr;
  HRESULT hr = c.createStringReference(kRetailInfoClass, static_cast<UINT32>(wcslen(kRetailInfoClass)), &header,
                                       &name);
  if (FAILED(hr)) return hr;
  return c.getActivationFactory(name, IID_IRetailInfoStatics, reinterpret_cast<void**>(statics));
}

bool checkRetailModeInAutomation(bool& demoMode) {
  DWORD check = 0;
  if (!readDword(L"AutomationModeCheck", 0, check)) return false;
  NV_LOG_NORMAL(L"checkRetailModeInAutomation", L"Automation mode check registry present. Value: 0x%x.",
                static_cast<unsigned>(check));
  if (check != 1) return false;
  DWORD forced = 0;
  if (!readDword(L"RetailModeInAutomation", QV_REG_PROTECTED, forced)) {
    NV_LOG_ERROR(L"checkRetailModeInAutomation", L"Failed to read ReailModeInAutomation value");
    return false;
  }
  if (forced > 1) {
    NV_LOG_ERROR(L"checkRetailModeInAutomation", L"Undefined ReailModeInAutomation value %d",
                 static_cast<int>(forced));
    return false;
  }
  demoMode = forced == 1;
  return true;
}

bool checkForRetailDemoMode(int32_t osVersionId, RetailInfoAPI& api) {
  if (osVersionId <= Tessel::OSWin81) {
    NV_LOG_NORMAL(L"checkForRetailDemoMode", L"Retail mode is not supported before WIN10");
    return false;
  }
  bool demoMode = false;
  if (checkRetailModeInAutomation(demoMode)) return demoMode;
  try {
    struct RuntimeScope {
      RetailInfoAPI& api;
      bool initialised;
      ~RuntimeScope() {
        if (initialised) api.roUninitialize();
      }
    } runtime{api, SUCCEEDED(api.roInitialize())};
    ComPtr<IRetailInfoStatics> statics;
    HRESULT hr = api.getRetailInfoStatics(statics.put());
    if (FAILED(hr) || !statics) {
      NV_LOG_ERROR(L"checkForRetailDemoMode", L"GetActivationFactory failed (%x)\n",
                   static_cast<unsigned>(FAILED(hr) ? hr : E_NOINTERFACE));
      return false;
    }
    boolean enabled = 0;
    hr = statics->get_IsDemoModeEnabled(&enabled);
    if (FAILED(hr)) {
      NV_LOG_ERROR(L"checkForRetailDemoMode", L"get_IsDemoModeEnabled failed %d\n", static_cast<int>(hr));
      return false;
    }
    return enabled != 0;
  } catch (...) {
    NV_LOG_ERROR(L"checkForRetailDemoMode", L"Retail mode detection API failed");
    return false;
  }
}

}  // namespace Norvel
