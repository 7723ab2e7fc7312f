// Stand-in for the suite's analytics COM server (in-process, ThreadingModel Both). Every hit
// it is given is appended to a hit file, so tests and the host can show what arrived.
#include <windows.h>
#include <oleauto.h>
#include <olectl.h>

#include <atomic>
#include <string>

#include "analytics_stand_in.h"
#include "services/analytics_recorder.h"

namespace {

// Set when the library is loaded; DllRegisterServer needs it to find this DLL's path, since a null
// handle would name the host's executable.
HMODULE g_module = nullptr;
// Live recorders plus references held on the factory. Together with g_locks it decides whether
// DllCanUnloadNow agrees to unloading.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

#ifdef ANALYTICS_STAND_IN_UNTRUSTED
const CLSID& servedClsid() { return AnalyticsStandIn::kUntrustedClsid; }
bool alsoServed(REFCLSID) { return false; }
#else
const CLSID& servedClsid() { return Norvel::Analytics::kAnalyticsServerClsid; }
bool alsoServed(REFCLSID clsid) { return IsEqualCLSID(clsid, AnalyticsStandIn::kKeptProbeClsid) != FALSE; }
#endif

// The factory interfaces through which the framework's validated creation asks for objects.
// {FD542581-722E-45BE-BED4-62A1BE46AF03} and {6058502E-6069-43F4-B733-128649A20BD5}
constexpr IID kValidatingFactoryIid = {0xFD542581, 0x722E, 0x45BE, {0xBE, 0xD4, 0x62, 0xA1, 0xBE, 0x46, 0xAF, 0x03}};
constexpr IID kValidatingFactoryIid2 = {0x6058502E, 0x6069, 0x43F4, {0xB7, 0x33, 0x12, 0x86, 0x49, 0xA2, 0x0B, 0xD5}};

// Its single method follows the three of IUnknown; the factory hands out this same interface for
// both ids above.
struct IValidatingFactory : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateValidatedObject(REFIID iid, void** out) = 0;
};

std::wstring classKeyPath() {
  wchar_t clsid[40] = {};
  StringFromGUID2(servedClsid(), clsid, 40);
  return std::wstring(L"Software\\Classes\\CLSID\\") + clsid;
}

// The environment variable wins, then the class key's value, then the built-in default. This is
// looked up again for each hit, so a change takes effect with the next one.
std::wstring hitFile() {
  wchar_t buffer[MAX_PATH] = {};
  DWORD n = GetEnvironmentVariableW(AnalyticsStandIn::kHitFileVariable, buffer, MAX_PATH);
  // For a value that does not fit, the call returns the size it needs instead of filling the
  // buffer; such a value is passed over.
  if (n > 0 && n < MAX_PATH) {
    return buffer;
  }
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, classKeyPath().c_str(), AnalyticsStandIn::kHitLogValue, RRF_RT_REG_SZ,
                   nullptr, buffer, &size) == ERROR_SUCCESS) {
    return buffer;
  }
  return AnalyticsStandIn::kDefaultHitLog;
}

HRESULT appendHit(const wchar_t* hit, UINT length) {
  std::string line;
  // The first call only measures. As the length is passed explicitly, no terminator is counted:
  // the hit {} becomes two bytes, three with the newline. An empty hit yields 0 here and is
  // written as a bare newline.
  int bytes = WideCharToMultiByte(CP_UTF8, 0, hit, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  line.resize(bytes > 0 ? bytes : 0);
  if (bytes > 0) {
    WideCharToMultiByte(CP_UTF8, 0, hit, static_cast<int>(length), line.data(), bytes, nullptr, nullptr);
  }
  // Added before writing so that the hit and its line end go out in one WriteFile.
  line.push_back('\n');
  // Append access puts the data at the current end of the file, and the sharing flags let others
  // read, write or delete it meanwhile. A missing file is created, but a missing folder makes this
  // fail.
  HANDLE file = CreateFileW(hitFile().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  DWORD written = 0;
  BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  return ok ? S_OK : E_FAIL;
}

class Recorder : public Norvel::Analytics::IAnalyticsRecorder {
 public:
  Recorder() { ++g_objects; }
  virtual ~Recorder() { --g_objects; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Norvel::Analytics::kAnalyticsRecorderIid)) {
      *out = static_cast<IAnalyticsRecorder*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    long r = --refs_;
    if (r == 0) delete this;
    return r;
  }
  HRESULT STDMETHODCALLTYPE RecordHit(BSTR, BSTR hit, BSTR) override {
    // Only the second string is used. Null is refused, while an empty but non-null BSTR is
    // recorded.
    if (hit == nullptr) return E_INVALIDARG;
    return appendHit(hit, SysStringLen(hit));
  }

 private:
  std::atomic<long> refs_{1};
};

// Both ways of creating an object, CreateInstance and CreateValidatedObject, end here. The
// recorder is born with one reference, which is released at the end, so a refused interface id
// also destroys it.
HRESULT createRecorder(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Running out of memory becomes an HRESULT rather than an exception crossing the COM boundary.
  Recorder* r = new (std::nothrow) Recorder();
  if (r == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = r->QueryInterface(iid, out);
  r->Release();
  return hr;
}

// Both bases derive from IUnknown, so requests for IUnknown are answered through the IClassFactory
// side each time, which keeps the object's COM identity the same.
class Factory : public IClassFactory, public IValidatingFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
    } else if (IsEqualIID(iid, kValidatingFactoryIid) || IsEqualIID(iid, kValidatingFactoryIid2)) {
      *out = static_cast<IValidatingFactory*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // A held class object keeps the library loaded (DllCanUnloadNow counts it).
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++g_objects); }
  // Reaching zero deletes nothing, because the factory is a static object; the count only matters
  // for unloading.
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--g_objects); }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer != nullptr) {
      if (out) *out = nullptr;
      return CLASS_E_NOAGGREGATION;
    }
    return createRecorder(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    lock ? ++g_locks : --g_locks;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateValidatedObject(REFIID iid, void** out) override { return createRecorder(iid, out); }
};

Factory g_factory;

LONG setString(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

// The reference added by QueryInterface belongs to the caller and keeps the library loaded until
// it is released.
extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, servedClsid()) && !alsoServed(clsid)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

extern "C" HRESULT __stdcall DllCanUnloadNow() { return (g_objects == 0 && g_locks == 0) ? S_OK : S_FALSE; }

// Writes the InprocServer32 subkey first, then the class key's own values, then creates the
// default hit folder. A failure on the way returns at once or through rc, and keys already written
// stay.
extern "C" HRESULT __stdcall DllRegisterServer() {
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(g_module, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return E_FAIL;
  HKEY key = nullptr;
  const std::wstring classKey = classKeyPath();
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (classKey + L"\\InprocServer32").c_str(), 0, nullptr, 0, KEY_WRITE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return SELFREG_E_CLASS;
  }
  // A null name sets the key's default value, where COM looks for the DLL's path.
  LONG rc = setString(key, nullptr, path);
  if (rc == ERROR_SUCCESS) rc = setString(key, L"ThreadingModel", L"Both");
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return SELFREG_E_CLASS;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, classKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return SELFREG_E_CLASS;
  }
  rc = setString(key, nullptr, L"Analytics recorder (test stand-in)");
  // Stores the path that hitFile reads back when the environment variable is not set.
  if (rc == ERROR_SUCCESS) rc = setString(key, AnalyticsStandIn::kHitLogValue, AnalyticsStandIn::kDefaultHitLog);
  RegCloseKey(key);
  // CreateDirectoryW makes one level per call, so the parent comes first. The results are ignored,
  // since a folder that already exists also reports failure.
  CreateDirectoryW(L"C:\\ProgramData\\Quorva", nullptr);
  CreateDirectoryW(L"C:\\ProgramData\\Quorva\\Analytics", nullptr);
  return rc == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

extern "C" HRESULT __stdcall DllUnregisterServer() {
  LONG rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, classKeyPath().c_str());
  // A key that is already gone counts as success, so unregistering twice is fine.
  return (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) ? S_OK : SELFREG_E_CLASS;
}
