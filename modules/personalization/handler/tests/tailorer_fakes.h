// Stand-ins of the module's parts for its tests: the system calls (reboot, shell test, COM),
// a launcher that records its calls, and an engine that records its calls and answers as told.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "links/qv_pers_qwk_helper.h"
#include "pers_system_api.h"
#include "qv_personalization_if.h"
#include "base/com_owners.h"

namespace TailorerTest {

// Values below HKLM (the test's sandbox or the machine's), for the registry steps of the tests.
inline LONG setRegistryValue(const std::wstring& key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  return RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, type, data, size);
}
// A REG_SZ value, "<missing>" when there is none.
inline std::wstring registryText(const std::wstring& key, const wchar_t* name) {
  wchar_t buffer[512] = L"";
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return L"<missing>";
  }
  return buffer;
}

// The reboot never reaches Windows; the token calls are the real ones unless told otherwise.
class FakeSystem : public Norvel::PersSystemAPI {
 public:
  BOOL exitWindowsEx(UINT flags, DWORD reason) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reboots.push_back({flags, reason});
    if (!rebootSucceeds) SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return rebootSucceeds ? TRUE : FALSE;
  }
  BOOL openProcessToken(HANDLE process, DWORD access, PHANDLE token) override {
    if (!tokenOpens) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    return PersSystemAPI::openProcessToken(process, access, token);
  }
  BOOL isUserAnAdmin() override {
    ++shellTests;
    return shellSaysAdmin ? TRUE : FALSE;
  }
  HRESULT coInitializeEx(DWORD model) override {
    return comFails ? RPC_E_CHANGED_MODE : PersSystemAPI::coInitializeEx(model);
  }

  struct Reboot {
    UINT flags;
    DWORD reason;
  };
  std::vector<Reboot> rebootCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reboots;
  }

  std::atomic<bool> rebootSucceeds{true};
  std::atomic<bool> tokenOpens{true};
  std::atomic<bool> shellSaysAdmin{true};
  std::atomic<bool> comFails{false};
  std::atomic<int> shellTests{0};

 private:
  std::mutex mutex_;
  std::vector<Reboot> reboots;
};

// Every call as one line of text, e.g. L"OpenHelp(XRY,59074DB7-...,0)".
class RecordingLauncher : public IQvPersQwkHelper {
 public:
  HRESULT OpenUrl(BSTR url, LONG destination, LONG windowOption, BSTR extra, LONG* result) override {
    return note(L"OpenUrl(" + text(url) + L"," + std::to_wstring(destination) + L"," + std::to_wstring(windowOption) +
                    L"," + text(extra) + L")",
                result);
  }
  HRESULT OpenHelp(const wchar_t* appCode, const wchar_t* topic, WORD flag, LONG* result) override {
    return note(L"OpenHelp(" + std::wstring(appCode ? appCode : L"") + L"," + (topic ? topic : L"") + L"," +
                    std::to_wstring(flag) + L")",
                result);
  }
  HRESULT OpenInternal(BSTR link) override { return note(L"OpenInternal(" + text(link) + L")", nullptr); }
  HRESULT OpenApp(BSTR link, LONG* result) override { return note(L"OpenApp(" + text(link) + L")", result); }
  LONG OpenUrlViaLogic(BSTR link, BSTR extra, LONG* result) override {
    return note(L"OpenUrlViaLogic(" + text(link) + L"," + text(extra) + L")", result);
  }

  std::vector<std::wstring> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::atomic<HRESULT> answer{S_OK};

 private:
  static std::wstring text(BSTR value) { return value ? std::wstring(value, SysStringLen(value)) : L"(null)"; }
  HRESULT note(std::wstring call, LONG* result) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    if (result) *result = 0;
    return answer.load();
  }
  std::mutex mutex_;
  std::vector<std::wstring> calls_;
};

// Records the operations called ("GetCurrentState", "SetCurrentState(7)", ...); the answers
// are "{\"op\":\"<name>\"}" unless a hook is set. `block` holds every call until released.
class RecordingEngine : public IQvPersonlization {
 public:
  HRESULT CheckSettingsReady(std::wstring& json) override { return answer(L"CheckSettingsReady", json); }
  HRESULT DoSystemChecks(std::wstring& json) override { return answer(L"DoSystemChecks", json); }
  HRESULT RestartNow(std::wstring& json) override { return answer(L"RestartNow", json); }
  HRESULT GetCurrentState(std::wstring& json) override { return answer(L"GetCurrentState", json); }
  HRESULT SetCurrentState(int32_t state) override {
    std::wstring ignored;
    return answer(L"SetCurrentState(" + std::to_wstring(state) + L")", ignored);
  }
  HRESULT SetSelectedProducts(const VARIANT& products) override {
    std::wstring call = L"SetSelectedProducts(";
    if (products.vt == (VT_ARRAY | VT_VARIANT) && products.parray) {
      LONG lower = 0, upper = -1;
      SafeArrayGetLBound(products.parray, 1, &lower);
      SafeArrayGetUBound(products.parray, 1, &upper);
      for (LONG i = lower; i <= upper; ++i) {
        Norvel::UniqueVariant item;
        SafeArrayGetElement(products.parray, &i, item.put());
        if (item.get().vt == VT_BSTR) call += std::wstring(i > lower ? L"," : L"") + item.get().bstrVal;
      }
    }
    std::wstring ignored;
    return answer(call + L")", ignored);
  }
  HRESULT AbortDownload(std::wstring& json) override { return answer(L"AbortDownload", json); }
  HRESULT SetEulaAccepted() override {
    std::wstring ignored;
    return answer(L"SetEulaAccepted", ignored);
  }
  HRESULT as_DownloadIncompats() override {
    std::wstring ignored;
    return answer(L"as_DownloadIncompats", ignored);
  }
  HRESULT as_StartCompatChecks(std::wstring& json) override { return answer(L"as_StartCompatChecks", json); }
  HRESULT as_PrepareProductsList(std::wstring& json, bool& restored) override {
    restored = restoredAnswer;
    return answer(L"as_PrepareProductsList", json);
  }
  HRESULT IsUserAdmin(std::wstring& json) override { return answer(L"IsUserAdmin", json); }

  std::vector<std::wstring> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Until release(), every call waits (after it was recorded).
  void block() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_ = true;
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      blocked_ = false;
    }
    changed_.notify_all();
  }
  bool waitForCalls(size_t count, int limitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return calls_.size() >= count; });
  }

  std::atomic<HRESULT> result{S_OK};
  std::atomic<bool> restoredAnswer{false};
  std::atomic<bool> throws{false};

 private:
  HRESULT answer(const std::wstring& call, std::wstring& json) {
    std::unique_lock<std::mutex> lock(mutex_);
    calls_.push_back(call);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !blocked_; });
    if (throws) throw std::runtime_error("the engine throws");
    std::wstring name = call.substr(0, call.find(L'('));
    json = L"{\"op\":\"" + name + L"\"}";
    return result.load();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::wstring> calls_;
  bool blocked_ = false;
};

}  // namespace TailorerTest
