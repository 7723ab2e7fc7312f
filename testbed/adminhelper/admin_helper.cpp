// Stand-in for the suite's admin privilege helper: a COM local server (LocalServer32, started by
// COM; "/RegServer" and "/UnregServer" register it). SetRegistryValue writes the value it is
// given under HKEY_LOCAL_MACHINE (protected for flag 1, as the suite stores its protected
// values) and records the call under HKLM "SOFTWARE\Quorva\QWK\TestStandIns\AdminHelper":
// "Calls" (REG_DWORD, a count) and "Last" (REG_SZ "key|name|type|size|protect"). A REG_DWORD
// "Answer" there (an HRESULT) is returned instead, and nothing is written. The server ends when
// nothing of it has been used for five seconds.
#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/qv_registry.h"
#include "suite_com.h"

namespace {

constexpr wchar_t kRecordKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\AdminHelper";
// Counts live Helper objects and LockServer locks together; wmain's loop does not end on idleness
// while this is above zero. References to the factory are not counted.
std::atomic<long> g_busy{0};
// Steady-clock milliseconds of the latest use, so changes to the system time cannot shorten or
// stretch the idle wait.
std::atomic<long long> g_lastUse{0};

long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A null BSTR becomes an empty string, and the length comes from the BSTR itself rather than from
// a search for a terminator.
std::wstring textOf(BSTR text) { return text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

// Zero stands for "no answer set": a missing value, one of another type and a stored 0 all let
// SetRegistryValue go on to its write.
DWORD readAnswer() {
  DWORD value = 0, size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kRecordKey, L"Answer", RRF_RT_REG_DWORD, nullptr, &value, &size) !=
      ERROR_SUCCESS) {
    return 0;
  }
  return value;
}

class Helper final : public Norvel::IQvAdminPrivilegeOperationHelper {
 public:
  Helper() { ++g_busy; }
  ~Helper() {
    --g_busy;
    g_lastUse = nowMs();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, Norvel::IID_IQvAdminPrivilegeOperationHelper)) {
      return E_NOINTERFACE;
    }
    *out = static_cast<Norvel::IQvAdminPrivilegeOperationHelper*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local because the object, and refs_ with it, is gone after the delete.
    const long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE SetRegistryValue(ULONG hive, BSTR keyPath, BSTR valueName, ULONG type, ULONG size,
                                             BYTE* data, LONG protect) override {
    g_lastUse = nowMs();
    DWORD calls = 0, callsSize = sizeof calls;
    // A missing value leaves the count at 0, so the first call stores 1.
    RegGetValueW(HKEY_LOCAL_MACHINE, kRecordKey, L"Calls", RRF_RT_REG_DWORD, nullptr, &calls, &callsSize);
    ++calls;
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, kRecordKey, L"Calls", REG_DWORD, &calls, sizeof calls);
    // A four-byte REG_DWORD with the protect flag set gives "key|name|4|4|1"; the data bytes
    // themselves are not recorded.
    const std::wstring last = textOf(keyPath) + L"|" + textOf(valueName) + L"|" + std::to_wstring(type) + L"|" +
                              std::to_wstring(size) + L"|" + std::to_wstring(protect);
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, kRecordKey, L"Last", REG_SZ, last.c_str(),
                    static_cast<DWORD>((last.size() + 1) * sizeof(wchar_t)));
    // Checked after the record is made, so a call that is answered this way still counts. An
    // Answer of 0x80070005 reaches the caller as E_ACCESSDENIED.
    if (const DWORD answer = readAnswer()) return static_cast<HRESULT>(answer);
    // Predefined keys are pointer-sized handles, so HKEY_LOCAL_MACHINE is cut to its low 32 bits
    // to compare with the ULONG that the caller passes. Null data is accepted only with size 0.
    if (hive != static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(HKEY_LOCAL_MACHINE)) || keyPath == nullptr ||
        valueName == nullptr || (data == nullptr && size != 0)) {
      return E_INVALIDARG;
    }
    const DWORD rc = QvRegSetValue(HKEY_LOCAL_MACHINE, keyPath, valueName, type, data, size,
                                   protect == 1 ? static_cast<DWORD>(QV_REG_PROTECTED) : 0u);
    return HRESULT_FROM_WIN32(rc);
  }

 private:
  std::atomic<long> refs_{1};
};

// One static instance serves the whole process, so AddRef and Release return fixed numbers and
// nothing is ever deleted.
class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // The new object starts with one reference, held here. QueryInterface adds the caller's, and
    // the Release below drops ours; if the interface was refused, that Release deletes the object.
    auto* helper = new Helper;
    const HRESULT hr = helper->QueryInterface(iid, out);
    helper->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    g_busy += lock ? 1 : -1;
    g_lastUse = nowMs();
    return S_OK;
  }
};

Factory g_factory;

// A class id in braces takes 38 characters and a terminator, which fits in the 40.
std::wstring classKey() {
  wchar_t text[40] = {};
  StringFromGUID2(Norvel::CLSID_QvAdminPrivilegeHelper, text, 40);
  return std::wstring(L"Software\\Classes\\CLSID\\") + text;
}

int registerServer() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A return value of MAX_PATH means the path was cut off, so it is not registered.
  if (n == 0 || n >= MAX_PATH) return 1;
  // Quoted so that a path with spaces is still read as one program name.
  const std::wstring command = L"\"" + std::wstring(path) + L"\"";
  return RegSetKeyValueW(HKEY_LOCAL_MACHINE, (classKey() + L"\\LocalServer32").c_str(), nullptr, REG_SZ,
                         command.c_str(), static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS
             ? 0
             : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The first switch recognised decides and ends the run. Other arguments, such as the -Embedding
  // that COM adds when it starts a local server, are passed over.
  for (int i = 1; i < argc; ++i) {
    if (_wcsicmp(argv[i], L"/RegServer") == 0 || _wcsicmp(argv[i], L"-RegServer") == 0) return registerServer();
    if (_wcsicmp(argv[i], L"/UnregServer") == 0 || _wcsicmp(argv[i], L"-UnregServer") == 0) {
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, classKey().c_str());
      return 0;
    }
  }
  // In the multithreaded apartment, calls arrive on COM's own threads, so the main thread can
  // sleep below without a message loop. This is also why the counters are atomic.
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(Norvel::CLSID_QvAdminPrivilegeHelper, static_cast<IClassFactory*>(&g_factory),
                                   CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie))) {
    CoUninitialize();
    return 1;
  }
  // Starts the idle period now, which gives the first client five seconds to create something.
  g_lastUse = nowMs();
  // An upper limit of 900,000 ms: after that the server ends even if objects or locks are still
  // held.
  const long long giveUp = nowMs() + 15 * 60 * 1000;
  while (nowMs() < giveUp && (g_busy > 0 || nowMs() - g_lastUse < 5000)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  CoRevokeClassObject(cookie);
  CoUninitialize();
  return 0;
}
