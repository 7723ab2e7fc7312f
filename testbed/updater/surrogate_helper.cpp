// Stand-in for the suite updater's surrogate helper, which is also the suite's admin privilege
// helper: an out-of-process COM server (LocalServer32, started by COM with "-Embedding";
// "/RegServer" and "/UnregServer" register it). Its process launcher starts the program it is
// given (by its full path, no handle inherited), records the call, and sets the named event once
// the program has ended or the time-out passed; its registry writer writes the value it is given
// under HKEY_LOCAL_MACHINE (protected for flag 1) and records the call; its loader gives the
// surrogate of a process, whose object creates in this process, through the class's validating
// factory, the object it is asked for, recording each step (updater_stand_in.h says where). The
// server lasts as long as the process that started it, then until its objects are let go.
#include <windows.h>
#include <oleauto.h>
#include <tlhelp32.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "base/qv_registry.h"
#include "base/unique_handle.h"
#include "runtime/trust_validator.h"
#include "stand_in_object.h"
#include "stand_in_records.h"
#include "suite/suite_com.h"
#include "suite/updater_com.h"
#include "updater_stand_in.h"

namespace {

using namespace StandInRecords;
using UpdaterStandIn::kSurrogateKey;

constexpr IID kValidatingFactoryIid = {0xFD542581, 0x722E, 0x45BE, {0xBE, 0xD4, 0x62, 0xA1, 0xBE, 0x46, 0xAF, 0x03}};

// What keeps the server alive: objects handed out and programs still watched.
std::mutex g_mutex;
std::condition_variable g_changed;
long g_busy = 0;
auto g_lastUse = std::chrono::steady_clock::now();

void busy(long delta) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_busy += delta;
    g_lastUse = std::chrono::steady_clock::now();
  }
  g_changed.notify_all();
}

class Launcher final : public StandInObject<Norvel::IQvProcessLauncher> {
 public:
  Launcher() : StandInObject(Norvel::IID_IQvProcessLauncher) { busy(1); }
  ~Launcher() override { busy(-1); }
  HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE StartProgram(BSTR program, BSTR commandLine, LONG flags, BSTR endEventName,
                                         ULONG timeoutMs, LONG* result) override {
    if (result == nullptr) return E_POINTER;
    *result = ERROR_INVALID_PARAMETER;
    const std::wstring path = textOf(program);
    const std::wstring arguments = textOf(commandLine);
    const std::wstring eventName = textOf(endEventName);
    writeText(kSurrogateKey, L"Launch.Program", path);
    writeText(kSurrogateKey, L"Launch.CommandLine", arguments);
    writeText(kSurrogateKey, L"Launch.Event", eventName);
    writeDword(kSurrogateKey, L"Launch.Flags", static_cast<DWORD>(flags));
    writeDword(kSurrogateKey, L"Launch.Timeout", timeoutMs);
    writeDword(kSurrogateKey, L"Launch.Ended", 0);
    count(kSurrogateKey, L"Launch.Calls");
    if (DWORD answer = readDword(kSurrogateKey, L"Launch.Answer")) {
      *result = static_cast<LONG>(answer);
      return S_OK;
    }
    if (path.empty()) return S_OK;
    // Someone who can write the program's folder swaps the file between its check and its start.
    std::wstring swapWith;
    if (readText(kSurrogateKey, L"Launch.SwapWith", swapWith) && !swapWith.empty()) {
      writeDword(kSurrogateKey, L"Launch.Swapped", CopyFileW(swapWith.c_str(), path.c_str(), FALSE) ? 1 : 0);
    }
    std::wstring line = L"\"" + path + L"\"";
    if (!arguments.empty()) line += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(path.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
      *result = static_cast<LONG>(GetLastError());
      return S_OK;
    }
    Norvel::UniqueHandle thread(started.hThread);
    auto process = std::make_shared<Norvel::UniqueHandle>(started.hProcess);
    busy(1);
    std::thread([process, eventName, timeoutMs] {
      WaitForSingleObject(process->get(), timeoutMs);
      Norvel::UniqueHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName.c_str()));
      if (event) SetEvent(event.get());
      writeDword(kSurrogateKey, L"Launch.Ended", 1);
      busy(-1);
    }).detach();
    *result = 0;
    return S_OK;
  }
};

class RegistryWriter final : public StandInObject<Norvel::IQvAdminPrivilegeOperationHelper> {
 public:
  RegistryWriter() : StandInObject(Norvel::IID_IQvAdminPrivilegeOperationHelper) { busy(1); }
  ~RegistryWriter() override { busy(-1); }

  HRESULT STDMETHODCALLTYPE SetRegistryValue(ULONG hive, BSTR keyPath, BSTR valueName, ULONG type, ULONG size,
                                             BYTE* data, LONG protect) override {
    busy(0);
    count(kSurrogateKey, L"Registry.Calls");
    writeText(kSurrogateKey, L"Registry.Last",
              textOf(keyPath) + L"|" + textOf(valueName) + L"|" + std::to_wstring(type) + L"|" +
                  std::to_wstring(size) + L"|" + std::to_wstring(protect));
    std::wstring refused;
    if (!readText(kSurrogateKey, L"Registry.AnswerFor", refused) || refused == textOf(valueName)) {
      if (const DWORD answer = readDword(kSurrogateKey, L"Registry.Answer")) return static_cast<HRESULT>(answer);
    }
    if (hive != static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(HKEY_LOCAL_MACHINE)) || keyPath == nullptr ||
        valueName == nullptr || (data == nullptr && size != 0)) {
      return E_INVALIDARG;
    }
    const DWORD rc = QvRegSetValue(HKEY_LOCAL_MACHINE, keyPath, valueName, type, data, size,
                                   protect == 1 ? static_cast<DWORD>(QV_REG_PROTECTED) : 0u);
    return HRESULT_FROM_WIN32(rc);
  }
};

// The loader chain: loader -> surrogate loaded for a process -> its object -> the object made.
class SurrogateObject final : public StandInObject<Norvel::IQvSurrogateObject> {
 public:
  SurrogateObject() : StandInObject(Norvel::IID_IQvSurrogateObject) { busy(1); }
  ~SurrogateObject() override { busy(-1); }

  HRESULT STDMETHODCALLTYPE CreateObject(REFCLSID classId, REFIID iid, IUnknown** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    busy(0);
    count(kSurrogateKey, L"Surrogate.Creates");
    writeText(kSurrogateKey, L"Surrogate.Created", guidText(classId) + L"|" + guidText(iid));
    return Norvel::createInstanceViaValidatingFactory(classId, nullptr, CLSCTX_INPROC_SERVER, iid,
                                                      reinterpret_cast<void**>(object));
  }

 private:
  static std::wstring guidText(REFGUID id) {
    wchar_t text[40] = {};
    StringFromGUID2(id, text, 40);
    return text;
  }
};

class LoadedSurrogate final : public StandInObject<Norvel::IQvLoadedSurrogate> {
 public:
  LoadedSurrogate() : StandInObject(Norvel::IID_IQvLoadedSurrogate) { busy(1); }
  ~LoadedSurrogate() override { busy(-1); }

  HRESULT STDMETHODCALLTYPE GetSurrogateObject(REFIID iid, IUnknown** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(iid, Norvel::IID_IQvSurrogateObject)) return E_NOINTERFACE;
    return newStandInObject<SurrogateObject>(iid, reinterpret_cast<void**>(object));
  }
};

class SurrogateLoader final : public StandInObject<Norvel::IQvSurrogateLoader> {
 public:
  SurrogateLoader() : StandInObject(Norvel::IID_IQvSurrogateLoader) { busy(1); }
  ~SurrogateLoader() override { busy(-1); }

  HRESULT STDMETHODCALLTYPE LoadSurrogate(DWORD processId, Norvel::IQvLoadedSurrogate** loaded) override {
    if (loaded == nullptr) return E_POINTER;
    *loaded = nullptr;
    busy(0);
    count(kSurrogateKey, L"Surrogate.Loads");
    writeDword(kSurrogateKey, L"Surrogate.ProcessId", processId);
    if (const DWORD answer = readDword(kSurrogateKey, L"Surrogate.Answer")) return static_cast<HRESULT>(answer);
    return newStandInObject<LoadedSurrogate>(Norvel::IID_IQvLoadedSurrogate, reinterpret_cast<void**>(loaded));
  }
};

class Factory final : public StandInFactory {
 public:
  Factory() : StandInFactory({kValidatingFactoryIid}) {}
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return CreateInstance(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    busy(lock ? 1 : -1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(REFIID iid, void** out) override {
    if (IsEqualIID(iid, Norvel::IID_IQvAdminPrivilegeOperationHelper)) return newStandInObject<RegistryWriter>(iid, out);
    if (IsEqualIID(iid, Norvel::IID_IQvSurrogateLoader)) return newStandInObject<SurrogateLoader>(iid, out);
    return newStandInObject<Launcher>(iid, out);
  }
};

Factory g_factory;

std::wstring classKey() { return standInClassKey(Norvel::CLSID_QvSurrogateHelper); }

// The process that started this one: under Wine, COM starts a local server from the process of
// its first client.
HANDLE openParent() {
  Norvel::UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return nullptr;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) return OpenProcess(SYNCHRONIZE, FALSE, entry.th32ParentProcessID);
  }
  return nullptr;
}

int registerServer() {
  wchar_t path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  const std::wstring command = L"\"" + std::wstring(path) + L"\"";
  return RegSetKeyValueW(HKEY_LOCAL_MACHINE, (classKey() + L"\\LocalServer32").c_str(), nullptr, REG_SZ,
                         command.c_str(), static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS
             ? 0
             : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    if (_wcsicmp(argv[i], L"/RegServer") == 0 || _wcsicmp(argv[i], L"-RegServer") == 0) return registerServer();
    if (_wcsicmp(argv[i], L"/UnregServer") == 0 || _wcsicmp(argv[i], L"-UnregServer") == 0) {
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, classKey().c_str());
      return 0;
    }
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(Norvel::CLSID_QvSurrogateHelper, static_cast<IClassFactory*>(&g_factory),
                                   CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie))) {
    CoUninitialize();
    return 1;
  }
  // Served while the process that started it runs (at most 15 minutes), then until what its
  // clients hold is let go. The class goes first: Wine's class lookup in this process fails for a
  // client that COM has just given this server once the class is withdrawn, so a server that
  // ended after a while of no use would now and then fail a client arriving just then. Where
  // the starter is unknown, the server ends once nothing of it has been in use for 5 s.
  const auto idleFor = [](std::chrono::seconds quiet, std::chrono::steady_clock::time_point giveUp) {
    std::unique_lock<std::mutex> lock(g_mutex);
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now > giveUp || (g_busy == 0 && now - g_lastUse > quiet)) return;
      g_changed.wait_for(lock, std::chrono::milliseconds(500));
    }
  };
  constexpr std::chrono::milliseconds kServedAtMost = std::chrono::minutes(15);
  const auto giveUp = std::chrono::steady_clock::now() + kServedAtMost;
  Norvel::UniqueHandle starter(openParent());
  if (starter) {
    WaitForSingleObject(starter.get(), static_cast<DWORD>(kServedAtMost.count()));
  } else {
    idleFor(std::chrono::seconds(5), giveUp);
  }
  CoRevokeClassObject(cookie);
  idleFor(std::chrono::seconds(1), giveUp + std::chrono::minutes(1));
  CoUninitialize();
  return 0;
}
