// Stand-in of a protection provider's COM server (in-process, ThreadingModel Both): one
// IQvProtectionCShim object scripted under HKLM "SOFTWARE\Quorva\QWK\TestStandIns\ProtShim"
// (see prot_provider_stand_in.h), made through the validating class factories or a plain
// IClassFactory, as the class asks.
#include <windows.h>
#include <olectl.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_handle.h"
#include "com_registration.h"
#include "prot_provider_stand_in.h"
#include "status/prot_provider_shim.h"

const IID IID_IQvProtectionCShim = {0x8F72BF9C, 0x108D, 0x49C7, {0xB7, 0x9C, 0xB4, 0xAB, 0x5F, 0x98, 0xA3, 0x93}};

namespace {

HMODULE g_module = nullptr;
std::atomic<long> g_locks{0};
constexpr IID kValidatingFactoryIid = {0xFD542581, 0x722E, 0x45BE, {0xBE, 0xD4, 0x62, 0xA1, 0xBE, 0x46, 0xAF, 0x03}};
constexpr IID kValidatingFactoryIid2 = {0x6058502E, 0x6069, 0x43F4, {0xB7, 0x33, 0x12, 0x86, 0x49, 0xA2, 0x0B, 0xD5}};

struct IValidatingFactory : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateValidatedObject(REFIID iid, void** out) = 0;
};

std::wstring typeKey(const wchar_t* typeId) { return std::wstring(kProtShimStandInKey) + L"\\" + typeId; }

bool keyExists(const std::wstring& key) {
  Norvel::UniqueHKey handle;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, handle.put()) == ERROR_SUCCESS;
}

bool readDword(const std::wstring& key, const wchar_t* name, DWORD& out) {
  DWORD size = sizeof out;
  return RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &out,
                      &size) == ERROR_SUCCESS;
}

int32_t dwordOr(const std::wstring& key, const wchar_t* name, int32_t fallback) {
  DWORD value = 0;
  return readDword(key, name, value) ? static_cast<int32_t>(value) : fallback;
}

// The text as a CoTaskMemAlloc'd string, or null when the value is missing.
wchar_t* textOf(const std::wstring& key, const wchar_t* name) {
  wchar_t text[2048] = L"";
  DWORD size = sizeof(text) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, text,
                   &size) != ERROR_SUCCESS) {
    return nullptr;
  }
  const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
  if (copy != nullptr) std::memcpy(copy, text, bytes);
  return copy;
}

void countObject() {
  Norvel::UniqueHKey handle;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProtShimStandInKey, 0, nullptr, 0, KEY_READ | KEY_WRITE | KEY_WOW64_64KEY,
                      nullptr, handle.put(), nullptr) != ERROR_SUCCESS) {
    return;
  }
  DWORD value = 0, size = sizeof value, type = 0;
  if (RegQueryValueExW(handle.get(), L"Objects", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD) {
    value = 0;
  }
  ++value;
  RegSetValueExW(handle.get(), L"Objects", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

class ProtectionShim : public IQvProtectionCShim {
 public:
  ProtectionShim() {
    ++g_locks;
    countObject();
  }
  virtual ~ProtectionShim() { --g_locks; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IQvProtectionCShim)) return E_NOINTERFACE;
    *out = static_cast<IQvProtectionCShim*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetProblemDescription(const wchar_t* typeId, uint32_t problemId,
                                                  QvProblemDescription* description) override {
    if (typeId == nullptr || description == nullptr) return E_POINTER;
    const std::wstring key = typeKey(typeId) + L"\\Problems\\" + std::to_wstring(problemId);
    if (!keyExists(key)) return E_FAIL;
    description->title = textOf(key, L"Title");
    description->titleRightText = textOf(key, L"RightText");
    description->description = textOf(key, L"Description");
    description->affinity = dwordOr(key, L"Affinity", 0);
    description->linkType = dwordOr(key, L"LinkType", 0);
    description->linkContext = textOf(key, L"LinkContext");
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetProtectionTypeDescription(const wchar_t* typeId,
                                                         QvProtTypeDescription* description) override {
    if (typeId == nullptr || description == nullptr) return E_POINTER;
    const std::wstring key = typeKey(typeId);
    if (!keyExists(key)) return E_NOTIMPL;
    DWORD answer = 0;
    if (readDword(key, L"TypeAnswer", answer)) return static_cast<HRESULT>(answer);
    description->name = textOf(key, L"Name");
    description->statusText = textOf(key, L"Status");
    description->description = textOf(key, L"Description");
    description->priority = dwordOr(key, L"Priority", 0);
    description->linkContext = textOf(key, L"LinkContext");
    description->linkType = dwordOr(key, L"LinkType", 0);
    description->extraText = textOf(key, L"ExtraText");
    description->extraValue = dwordOr(key, L"ExtraValue", 0);
    description->helpContext = textOf(key, L"HelpContext");
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetAlertNotificationDescription(const wchar_t* typeId, uint32_t alertCode,
                                                            QvAlertDescription* description) override {
    if (typeId == nullptr || description == nullptr) return E_POINTER;
    const std::wstring key = typeKey(typeId) + L"\\Alerts\\" + std::to_wstring(alertCode);
    if (!keyExists(key)) return E_NOTIMPL;
    DWORD answer = 0;
    if (readDword(key, L"Answer", answer) && FAILED(static_cast<HRESULT>(answer))) return static_cast<HRESULT>(answer);
    description->title = textOf(key, L"Title");
    description->description = textOf(key, L"Description");
    description->value = dwordOr(key, L"Value", 0);
    description->secondValue = dwordOr(key, L"SecondValue", 0);
    // "Links": "text:action;text:action;..." (at most 16).
    wchar_t* links = textOf(key, L"Links");
    Norvel::UniqueCoTaskMem<wchar_t> linkText(links);
    if (links == nullptr || *links == L'\0') return S_OK;
    std::wstring list = links;
    std::vector<std::pair<std::wstring, int32_t>> pairs;
    for (size_t start = 0; start < list.size() && pairs.size() < 16;) {
      size_t end = list.find(L';', start);
      if (end == std::wstring::npos) end = list.size();
      const std::wstring item = list.substr(start, end - start);
      const size_t colon = item.rfind(L':');
      pairs.emplace_back(item.substr(0, colon), colon == std::wstring::npos ? 0 : _wtoi(item.c_str() + colon + 1));
      start = end + 1;
    }
    auto* array = static_cast<QvAlertLink*>(CoTaskMemAlloc(sizeof(QvAlertLink) * pairs.size()));
    if (array == nullptr) return E_OUTOFMEMORY;
    for (size_t i = 0; i < pairs.size(); ++i) {
      const size_t bytes = (pairs[i].first.size() + 1) * sizeof(wchar_t);
      array[i].text = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
      if (array[i].text != nullptr) std::memcpy(array[i].text, pairs[i].first.c_str(), bytes);
      array[i].actionId = pairs[i].second;
    }
    description->links = array;
    // "LinkCount": the count told instead of the number of links given (a provider that miscounts).
    description->linkCount = static_cast<uint32_t>(dwordOr(key, L"LinkCount", static_cast<int32_t>(pairs.size())));
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE IsConfigured(const wchar_t* typeId, BOOL* configured) override {
    if (typeId == nullptr || configured == nullptr) return E_POINTER;
    const std::wstring key = typeKey(typeId);
    DWORD answer = 0;
    if (readDword(key, L"ConfiguredAnswer", answer) && FAILED(static_cast<HRESULT>(answer))) {
      return static_cast<HRESULT>(answer);
    }
    *configured = dwordOr(key, L"Configured", 1) != 0;
    return S_OK;
  }

 private:
  std::atomic<long> refs_{1};
};

HRESULT makeShim(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  auto* shim = new ProtectionShim;
  HRESULT hr = shim->QueryInterface(iid, out);
  shim->Release();
  return hr;
}

// Which factory interfaces a class offers.
struct Offer {
  bool validating;     // {FD542581-...}
  bool oldValidating;  // {6058502E-...}
  bool plain;          // IClassFactory
};

class Factory : public IClassFactory, public IValidatingFactory {
 public:
  explicit Factory(Offer offer) : offer_(offer) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || (offer_.plain && IsEqualIID(iid, IID_IClassFactory))) {
      *out = static_cast<IClassFactory*>(this);
    } else if ((offer_.validating && IsEqualIID(iid, kValidatingFactoryIid)) ||
               (offer_.oldValidating && IsEqualIID(iid, kValidatingFactoryIid2))) {
      *out = static_cast<IValidatingFactory*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++g_locks); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--g_locks); }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return makeShim(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CreateValidatedObject(REFIID iid, void** out) override { return makeShim(iid, out); }

 private:
  Offer offer_;
};

Factory g_full({true, true, true});
Factory g_old({false, true, false});
Factory g_plain({false, false, true});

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
  if (IsEqualCLSID(clsid, CLSID_QvProtShimStandIn)) return g_full.QueryInterface(iid, out);
  if (IsEqualCLSID(clsid, CLSID_QvProtShimOldFactory)) return g_old.QueryInterface(iid, out);
  if (IsEqualCLSID(clsid, CLSID_QvProtShimPlainFactory)) return g_plain.QueryInterface(iid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT __stdcall DllCanUnloadNow() { return g_locks == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT __stdcall DllRegisterServer() {
  return StandInCom::registerInprocClasses(
      g_module, {&CLSID_QvProtShimStandIn, &CLSID_QvProtShimOldFactory, &CLSID_QvProtShimPlainFactory});
}

extern "C" HRESULT __stdcall DllUnregisterServer() {
  StandInCom::unregisterClasses({&CLSID_QvProtShimStandIn, &CLSID_QvProtShimOldFactory, &CLSID_QvProtShimPlainFactory});
  return S_OK;
}
