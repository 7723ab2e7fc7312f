// Stand-in for the suite updater's update agent (in-process, ThreadingModel Both), made only
// through its validating class factory as the suite's servers are. It records the cancels it is
// asked for, serves and keeps the settings document and records every get and set of it
// (updater_stand_in.h says where).
#include <windows.h>
#include <oleauto.h>
#include <olectl.h>

#include <atomic>
#include <string>

#include "runtime/trust_validator.h"
#include "stand_in_object.h"
#include "stand_in_records.h"
#include "suite/updater_com.h"
#include "updater_stand_in.h"

namespace {

using namespace StandInRecords;
using UpdaterStandIn::kAgentKey;

HMODULE g_module = nullptr;
std::atomic<long> g_objects{0};
constexpr IID kValidatingFactoryIid = {0xFD542581, 0x722E, 0x45BE, {0xBE, 0xD4, 0x62, 0xA1, 0xBE, 0x46, 0xAF, 0x03}};
constexpr IID kValidatingFactoryIid2 = {0x6058502E, 0x6069, 0x43F4, {0xB7, 0x33, 0x12, 0x86, 0x49, 0xA2, 0x0B, 0xD5}};

std::wstring settingsName(BSTR packageClass) {
  std::wstring name = L"Settings";
  if (packageClass != nullptr) name += L"." + textOf(packageClass);
  return name;
}

// The file name of the program this agent serves in.
std::wstring processName() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"";
  const wchar_t* name = wcsrchr(path, L'\\');
  return name != nullptr ? name + 1 : path;
}

class UpdateAgent final : public StandInObject<Norvel::IQvUpdateAgent> {
 public:
  UpdateAgent() : StandInObject(Norvel::IID_IQvUpdateAgent) { ++g_objects; }
  ~UpdateAgent() override { --g_objects; }
  HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved11() override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE CancelUpdate(BSTR updateId) override {
    writeText(kAgentKey, L"Cancel.Id", textOf(updateId));
    count(kAgentKey, L"Cancel.Calls");
    return static_cast<HRESULT>(readDword(kAgentKey, L"Cancel.Answer", S_OK));
  }

  HRESULT STDMETHODCALLTYPE GetSettingsXml(BSTR packageClass, BSTR* xml) override {
    appendLine(kAgentKey, L"Calls", L"get|" + textOf(packageClass));
    if (xml == nullptr) return E_POINTER;
    *xml = nullptr;
    std::wstring text;
    if (!readText(kAgentKey, settingsName(packageClass).c_str(), text)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    *xml = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *xml != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT STDMETHODCALLTYPE SetSettingsXml(BSTR packageClass, BSTR xml) override {
    appendLine(kAgentKey, L"Calls", L"set|" + textOf(packageClass) + L"|" + textOf(xml));
    writeText(kAgentKey, L"Set.Process", processName());
    if (xml == nullptr) return E_INVALIDARG;
    writeText(kAgentKey, settingsName(packageClass).c_str(), textOf(xml));
    return S_OK;
  }
};

// The class object: only its validating interfaces make an agent.
class Factory final : public StandInFactory {
 public:
  Factory() : StandInFactory({kValidatingFactoryIid, kValidatingFactoryIid2}) {}
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++g_objects); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--g_objects); }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    return outer != nullptr ? CLASS_E_NOAGGREGATION : E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CreateInstance(REFIID iid, void** out) override {
    return newStandInObject<UpdateAgent>(iid, out);
  }
};

Factory g_factory;

std::wstring classKey() { return standInClassKey(Norvel::CLSID_QvUpdateAgent); }

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, Norvel::CLSID_QvUpdateAgent)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

extern "C" HRESULT __stdcall DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT __stdcall DllRegisterServer() {
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(g_module, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return E_FAIL;
  const std::wstring server = classKey() + L"\\InprocServer32";
  const std::wstring model = L"Both";
  if (RegSetKeyValueW(HKEY_LOCAL_MACHINE, server.c_str(), nullptr, REG_SZ, path,
                      static_cast<DWORD>((wcslen(path) + 1) * sizeof(wchar_t))) != ERROR_SUCCESS ||
      RegSetKeyValueW(HKEY_LOCAL_MACHINE, server.c_str(), L"ThreadingModel", REG_SZ, model.c_str(),
                      static_cast<DWORD>((model.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS) {
    return SELFREG_E_CLASS;
  }
  return S_OK;
}

extern "C" HRESULT __stdcall DllUnregisterServer() {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, classKey().c_str());
  return S_OK;
}
