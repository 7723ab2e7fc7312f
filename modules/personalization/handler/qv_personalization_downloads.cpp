// The engine's compatibility check: the download of the compatibility-check tool (through the
// product download manager, watched by a thread of the download's own), its run on the
// selection through the surrogate helper, and the abort of the download or of the suite's update.
#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <cwchar>
#include <cwctype>
#include <new>

#include "base/com_owners.h"
#include "base/suite_events.h"
#include "base/wide_format.h"
#include "dwnl_manager.h"
#include "qv_personalization.h"
#include "qv_personalization_log.h"
#include "reply_builders.h"
#include "runtime/checked_path.h"
#include "runtime/path_api.h"
#include "runtime/trust_validator.h"
#include "status/nautilox_update_helper.h"
#include "suite/packages_infor.h"
#include "suite/text_case.h"


namespace {

constexpr wchar_t kToolAppCode[] = L"BVY";
constexpr wchar_t kToolEndEvent[] = L"Global\\{FC1A105E-2630-4AF8-A6B0-8180F6F70698}";
constexpr DWORD kToolWaitMask = 0x1CFF;  // QS_ALLINPUT | QS_TOUCH | QS_POINTER
constexpr int32_t kUserAborted = 76539;
constexpr uint32_t kMostDetections = 1024;

// One record of "Core.Pers.NotifyDownloadIncompatResult": message, success, and for a finished
// download whether the user aborted it, its status and the complete state.
class DownloadRecord {
 public:
  DownloadRecord(const wchar_t* message, bool successful) : message_(Norvel::UniqueBstr::from(message)) {
    for (auto& value : values_) VariantInit(&value);
    values_[0].vt = VT_BSTR;
    values_[0].bstrVal = message_.get();
    setBool(1, successful);
  }
  DownloadRecord& finished(bool userAborted, bool status, int32_t completeState) {
    setBool(2, userAborted);
    setBool(3, status);
    values_[4].vt = VT_I4;
    values_[4].lVal = completeState;
    count_ = 5;
    return *this;
  }
  const VARIANT* values() const { return values_; }
  size_t count() const { return count_; }

 private:
  void setBool(size_t i, bool value) {
    values_[i].vt = VT_BOOL;
    values_[i].boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  }
  Norvel::UniqueBstr message_;  // owns the text the first value points to
  VARIANT values_[5];
  size_t count_ = 2;
};

bool lettersAndDigitsOnly(const std::wstring& text) {
  if (text.empty()) return false;
  for (wchar_t c : text) {
    if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9'))) return false;
  }
  return true;
}

std::wstring doubledBackslashes(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    out.push_back(c);
    if (c == L'\\') out.push_back(L'\\');
  }
  return out;
}

// The leading decimal number of a text (0 when it has none).
uint32_t leadingNumber(const wchar_t* text) {
  uint64_t value = 0;
  for (; *text >= L'0' && *text <= L'9'; ++text) {
    value = value * 10 + static_cast<uint64_t>(*text - L'0');
    if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

// A download of the compatibility tool: its events and manager, shared by the engine and the
// download's thread. The manager goes first (it stops the library's threads that set the events).
struct CQvPersonalization::DownloadRun {
  Norvel::UniqueHandle progress;
  Norvel::UniqueHandle complete;
  Norvel::UniqueHandle error;
  Norvel::UniqueHandle stop;  // manual reset: the thread ends and publishes nothing
  std::unique_ptr<CDwnlManager> manager;  // under the engine's download lock
  bool stopped = false;                   // under the engine lock
  std::atomic<bool> finished{false};
};

uint32_t CQvPersonalization::readToolWaitMs() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK\\Settings\\Tailorer", L"ToolWaitMs", RRF_RT_REG_DWORD,
                   nullptr, &value, &size) != ERROR_SUCCESS ||
      value == 0) {
    return kDefaultToolWaitMs;
  }
  return value;
}

std::wstring CQvPersonalization::compatibilityFolder() const {
  CQvLockGuard guard(const_cast<CQvLock*>(&engineLock_));
  return compatibilityFolder_;
}

bool CQvPersonalization::downloadRunning() const {
  CQvLockGuard guard(const_cast<CQvLock*>(&downloadLock_));
  return download_ && !download_->finished.load();
}

void CQvPersonalization::ReleaseDownloadResources() {
  std::shared_ptr<DownloadRun> run;
  Norvel::LibraryThread thread;
  {
    CQvLockGuard guard(&downloadLock_);
    run = std::move(download_);
    thread = std::move(downloadThread_);
  }
  if (run) {
    {
      CQvLockGuard guard(&engineLock_);
      run->stopped = true;
    }
    // A download still under way is aborted before its job is released: the library's threads
    // end with the abort, whatever the back end does (a release alone may wait for them).
    if (!run->finished.load()) {
      CQvLockGuard guard(&downloadLock_);
      if (run->manager) run->manager->AbortDownloadJob();
    }
    if (run->stop) SetEvent(run->stop.get());
  }
  // No lock is held while the thread ends: it may be waiting for the engine lock to publish.
  // (On the thread itself it ends on its own.)
  thread.joinOrDetach();
  if (run) {
    CQvLockGuard guard(&downloadLock_);
    run->manager.reset();
  }
}

void CQvPersonalization::notifyDownloadFailed() {
  DownloadRecord record(L"", false);
  NotifyDownloadIncompatResult(record.values(), record.count());
}

bool CQvPersonalization::BuildCompatCheckUrl(std::wstring& request) const {
  // The registry's texts (the language, the affiliate id, the release name) are escaped: they
  // can neither end an element or attribute nor add one.
  using UpdateSettings::escapeXml;
  const std::wstring affId = escapeXml(miscInfo_.affId());
  const std::wstring metadata = Tessel::formatWide(
      L"<metadata><affid>%s</affid><langid>%s</langid><platform><version>%d.%d</version><build_type>%s</build_type>"
      L"<service_pack>%d</service_pack></platform><installer release=\"%s\"/></metadata>",
      affId.c_str(), escapeXml(miscInfo_.langId()).c_str(), static_cast<int>(miscInfo_.osMajor()),
      static_cast<int>(miscInfo_.osMinor()), escapeXml(miscInfo_.buildType()).c_str(),
      static_cast<int>(miscInfo_.servicePack()), escapeXml(miscInfo_.releaseName()).c_str());
  const std::wstring products = Tessel::formatWide(L"<products relname=\"\" relver=\"\"><product appid=\"%s\"/></products>",
                                                   Norvel::lowerCase(kToolAppCode).c_str());
  const std::wstring partner =
      Tessel::formatWide(L"<partner affid=\"%s\" relname=\"\" relver=\"\"></partner>", affId.c_str());
  request = Tessel::formatWide(
      L"<?xml version=\"1.0\" encoding=\"utf-8\"?><productrequest><pkglist><package class=\"default\" id=\"%d\">%s%s%s"
      L"</package></pkglist></productrequest>",
      static_cast<int>(GetActivePackage()), metadata.c_str(), products.c_str(), partner.c_str());
  return true;
}

HRESULT CQvPersonalization::as_DownloadIncompats() {
  static const wchar_t kFunction[] = L"CQvPersonalization::as_DownloadIncompats";
  std::shared_ptr<DownloadRun> failedRun;  // a run whose thread is stopped after the engine lock
  Norvel::LibraryThread failedThread;
  {
    CQvLockGuard engine(&engineLock_);
    targetState_ = 3;
    Norvel::LibraryThread ended;
    {
      CQvLockGuard guard(&downloadLock_);
      if (download_ && !download_->finished.load()) {
        guard.Unlock();
        // One download at a time: the running one keeps its manager and events.
        PERS_ERROR(kFunction, L"A download is already running.\r\n");
        notifyDownloadFailed();
        return S_OK;
      }
      download_.reset();
      ended = std::move(downloadThread_);
    }
    ended.join();  // it has finished: nothing of it waits for a lock

    std::wstring request;
    BuildCompatCheckUrl(request);
    PERS_TRACE(kFunction, L"FreshUrl for: %s is: %s\r\n", kToolAppCode, request.c_str());
    auto run = std::make_shared<DownloadRun>();
    run->manager.reset(new (std::nothrow) CDwnlManager);
    if (!run->manager) {
      PERS_ERROR(kFunction, L" - m_poDwnlMgr.\r\n");
      notifyDownloadFailed();
      return S_OK;
    }
    run->progress.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    run->complete.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    run->error.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    run->stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!run->progress || !run->complete || !run->error || !run->stop) {
      PERS_ERROR(kFunction, L" - Dwnl events.\r\n");
      notifyDownloadFailed();
      return S_OK;
    }
    {
      CQvLockGuard guard(&downloadLock_);
      download_ = run;
    }
    if (!run->manager->GetDownloadInfoXML(request)) {
      PERS_ERROR(kFunction, L"Failed to GetDownloadInfoXML for appid: %s.\r\n", kToolAppCode);
      notifyDownloadFailed();
      failedRun = run;
    } else {
      Norvel::LibraryThread thread;
      const bool started = thread.start([this, run] {
        // Nothing thrown may leave the thread: it would end the host.
        try {
          _SafeDwnlThreadProc(run);
        } catch (...) {
          PERS_ERROR(L"CQvPersonalization::DwnlThreadProc", L"Exception in DwnlThreadProc thread.\r\n");
          run->finished = true;
        }
      });
      if (started) {
        CQvLockGuard guard(&downloadLock_);
        downloadThread_ = std::move(thread);
      } else {
        PERS_ERROR(kFunction, L"Failed to create Dwnl Thread.,err=%d\r\n", static_cast<int>(GetLastError()));
        notifyDownloadFailed();
        failedRun = run;
      }
      if (!failedRun && !run->manager->StartDownload(run->progress.get(), run->complete.get(), run->error.get())) {
        PERS_ERROR(kFunction, L"Failed to StartDownload.\r\n");
        notifyDownloadFailed();
        failedRun = run;
      }
    }
    if (failedRun) {
      // Nothing will set its events: its thread is told to end, without a word.
      failedRun->stopped = true;
      SetEvent(failedRun->stop.get());
      CQvLockGuard guard(&downloadLock_);
      if (download_ == failedRun) download_.reset();
      failedThread = std::move(downloadThread_);
    }
  }
  failedThread.join();
  if (failedRun) {
    CQvLockGuard guard(&downloadLock_);
    failedRun->manager.reset();
  }
  return S_OK;
}

uint32_t CQvPersonalization::_SafeDwnlThreadProc(const std::shared_ptr<DownloadRun>& run) {
  static const wchar_t kFunction[] = L"CQvPersonalization::_SafeDwnlThreadProc";
  // The stop event first: a stop outweighs an event that came at the same time.
  const HANDLE events[] = {run->stop.get(), run->progress.get(), run->complete.get(), run->error.get()};
  for (;;) {
    DWORD waited = WaitForMultipleObjects(4, events, FALSE, INFINITE);
    if (waited == WAIT_OBJECT_0) break;
    if (waited == WAIT_OBJECT_0 + 1) continue;
    if (waited == WAIT_OBJECT_0 + 2) {
      bool ok = false;
      {
        CQvLockGuard guard(&downloadLock_);
        const CDwnlProgress* sink = run->manager ? run->manager->progressSink() : nullptr;
        ok = sink != nullptr && sink->lastStatus() == 6;
      }
      PERS_TRACE(kFunction, L"CompleteEvent, status: %s.\r\n", ok ? L"fine" : L"failed");
      std::wstring folder;
      if (ok) {
        CQvLockGuard guard(&downloadLock_);
        DWORD result = run->manager ? run->manager->GetDownloadFolder(folder) : ERROR_INVALID_HANDLE;
        if (result != 0 || folder.empty()) {
          PERS_TRACE(kFunction, L" - DownloadFolder.\r\n");
          ok = false;  // no folder: no tool to run, and the download does not count as fine
        } else {
          PERS_TRACE(kFunction, L"DownloadFolder: %s.\r\n", folder.c_str());
        }
      }
      CQvLockGuard engine(&engineLock_);
      if (!run->stopped) {
        if (ok && targetState_ == 3) {
          compatibilityFolder_ = folder + L"\\Download_Files" + L"\\" + L"default" + L"\\BVY\\";
        }
        DownloadRecord record(L"", true);
        record.finished(false, ok, targetState_);
        NotifyDownloadIncompatResult(record.values(), record.count());
      }
      break;
    }
    if (waited == WAIT_OBJECT_0 + 3) {
      int32_t code = 0;
      {
        CQvLockGuard guard(&downloadLock_);
        const CDwnlProgress* sink = run->manager ? run->manager->progressSink() : nullptr;
        code = sink != nullptr ? sink->errorCode() : 0;
      }
      PERS_ERROR(kFunction, L"Download failed, error: %d.\r\n", static_cast<int>(code));
      CQvLockGuard engine(&engineLock_);
      if (!run->stopped) {
        DownloadRecord record(L"", true);
        record.finished(code == kUserAborted, false, targetState_);
        NotifyDownloadIncompatResult(record.values(), record.count());
      }
      break;
    }
    PERS_ERROR(kFunction, L"Wait failed in DwnlThreadProc thread,err=%d\r\n", static_cast<int>(GetLastError()));
    CQvLockGuard engine(&engineLock_);
    if (!run->stopped) {
      DownloadRecord record(L"Wait failed in DwnlThreadProc thread", false);
      NotifyDownloadIncompatResult(record.values(), record.count());
    }
    break;
  }
  run->finished = true;
  CQvLockGuard guard(&downloadLock_);
  run->manager.reset();
  return 0;
}

HRESULT CQvPersonalization::GetUpdateMgr(Norvel::ComPtr<Norvel::IQvUpdateAgent>& agent) {
  HRESULT hr = Norvel::createValidatedInstance(Norvel::CLSID_QvUpdateAgent, nullptr, CLSCTX_INPROC_SERVER,
                                               Norvel::IID_IQvUpdateAgent, agent.putVoid(), true);
  if (!agent) {
    if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
    PERS_ERROR(L"CQvPersonalization::GetUpdateMgr", L"Failed to create IID_IQvUpdateAgent instance - error 0x%X",
               static_cast<unsigned>(hr));
  }
  return hr;
}

HRESULT CQvPersonalization::AbortDownload(std::wstring& json) {
  static const wchar_t kFunction[] = L"CQvPersonalization::AbortDownload";
  PERS_TRACE(kFunction, L"Function Entry: %S\r\n", "CQvPersonalization::AbortDownload");
  PERS_TRACE(kFunction, L"CurrentState is: %d.\r\n", currentState_);
  if (!(targetState_ == 3 && currentState_ == 5)) {
    PERS_TRACE(kFunction, L"Aborting download in a wrong target state: %d.\r\n", targetState_);
  }
  if (targetState_ == 3) {
    CQvLockGuard guard(&downloadLock_);
    CDwnlManager* manager = download_ ? download_->manager.get() : nullptr;
    std::unique_ptr<CDwnlManager> none;
    if (manager == nullptr) {
      none.reset(new (std::nothrow) CDwnlManager);
      if (!none) {
        Quorva::setErrorResult(L"{}", json, static_cast<int32_t>(E_UNEXPECTED), L"NULL Download Manager.");
        return S_OK;
      }
      manager = none.get();
    }
    if (!manager->AbortDownloadJob()) {
      Quorva::setErrorResult(L"{}", json, 1, L"Failed to abort.");
      return S_OK;
    }
  } else {
    // The suite's own update, through the updater's agent (made and released on this thread).
    Norvel::ComPtr<Norvel::IQvUpdateAgent> agent;
    HRESULT hr = GetUpdateMgr(agent);
    if (!agent) {
      Quorva::setErrorResult(L"{}", json, static_cast<int32_t>(hr), L"Failed to create IID_IQvUpdateAgent instance");
      return S_OK;
    }
    Norvel::UniqueBstr id = Norvel::UniqueBstr::from(L"default");
    hr = agent->CancelUpdate(id.get());
    if (FAILED(hr)) {
      PERS_INFO(kFunction, L"CancelUpdate() failed, error: %x", static_cast<unsigned>(hr));
      Quorva::setErrorResult(L"{}", json, static_cast<int32_t>(hr), L"CancelUpdate() failed");
      return S_OK;
    }
  }
  Quorva::setSuccessResult(L"{}", json, 0, L"");
  return S_OK;
}

uint32_t CQvPersonalization::LaunchUninRunner(const std::wstring& toolPath, const std::wstring& commandLine) {
  static const wchar_t kFunction[] = L"CQvPersonalization::LaunchUninRunner";
  if (toolPath.empty()) return ERROR_INVALID_PARAMETER;
  if (stop_ && stop_->raised()) return ERROR_CANCELLED;  // a stopping module starts no tool
  // The downloaded tool runs with a privileged process's rights: only a trusted one. It lies in
  // a folder its user can write, so it is held open (write and delete sharing refused) from its
  // check until the surrogate helper has started it: the file checked is the file that runs.
  if (!Norvel::isPlainFullPath(toolPath)) {
    PERS_ERROR(kFunction, L"The compatibility tool %s is no full path: not started.\r\n", toolPath.c_str());
    SetLastError(ERROR_BAD_PATHNAME);
    return ERROR_BAD_PATHNAME;
  }
  Norvel::PathAPI paths;
  DWORD opened = 0;
  Norvel::UniqueFileHandle held = Norvel::openHeldFile(toolPath, paths, &opened);
  uint32_t trust = held ? Norvel::validateOpenFile(Norvel::HeldFile{toolPath.c_str(), held.get()})
                        : static_cast<uint32_t>(opened != 0 ? opened : ERROR_ACCESS_DENIED);
  if (trust != 0) {
    PERS_ERROR(kFunction, L"The compatibility tool %s is not trusted (%u): not started.\r\n", toolPath.c_str(), trust);
    SetLastError(trust);
    return trust;
  }
  Norvel::ComPtr<Norvel::IQvProcessLauncher> launcher;
  HRESULT hr = Norvel::createInstanceViaValidatingFactory(Norvel::CLSID_QvSurrogateHelper, nullptr,
                                                          CLSCTX_LOCAL_SERVER, Norvel::IID_IQvProcessLauncher,
                                                          launcher.putVoid());
  if (FAILED(hr) || !launcher) {
    PERS_ERROR(kFunction, L"Failed to create the process launcher, hr = 0x%x\r\n", static_cast<unsigned>(hr));
    return ERROR_INVALID_DATA;
  }
  // Only the suite's accounts may signal the tool's end; one made first by another account could
  // end the wait at any time: the tool is not started then.
  Norvel::SuiteEvent tool = Norvel::createSuiteEvent(kToolEndEvent, true, false);
  if (tool.state == Norvel::SuiteEventState::Foreign) {
    PERS_ERROR(kFunction, L"The compatibility tool's event was made by another account: not started.\r\n");
    return ERROR_ACCESS_DENIED;
  }
  Norvel::UniqueHandle ended = std::move(tool.handle);
  if (ended) ResetEvent(ended.get());  // a set one left by an earlier run would end the wait at once
  const uint32_t waitMs = readToolWaitMs();
  Norvel::UniqueBstr program = Norvel::UniqueBstr::from(toolPath);
  Norvel::UniqueBstr line = Norvel::UniqueBstr::from(commandLine);
  Norvel::UniqueBstr eventName = Norvel::UniqueBstr::from(kToolEndEvent);
  LONG result = -1;
  hr = launcher->StartProgram(program.get(), line.get(), 0, eventName.get(), waitMs, &result);
  held.reset();  // started (or not): the file is let go
  if (FAILED(hr)) return static_cast<uint32_t>(hr);
  if (result != 0) return static_cast<uint32_t>(result);
  uint32_t outcome = 0;
  if (ended) {
    // The module's stop ends the wait too: the tool goes on alone and its result is not read.
    const HANDLE stop = stop_ ? stop_->event() : nullptr;
    const HANDLE handles[] = {ended.get(), stop};
    const DWORD count = stop != nullptr ? 2 : 1;
    for (;;) {
      DWORD waited = MsgWaitForMultipleObjects(count, handles, FALSE, waitMs, kToolWaitMask);
      if (waited == WAIT_OBJECT_0) {
        outcome = 0;
      } else if (waited == WAIT_TIMEOUT) {
        outcome = WAIT_TIMEOUT;
      } else if (count == 2 && waited == WAIT_OBJECT_0 + 1) {
        PERS_ERROR(kFunction, L"The module stops: the compatibility tool is not waited for.\r\n");
        outcome = ERROR_CANCELLED;
      } else if (waited == WAIT_OBJECT_0 + count) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
          TranslateMessage(&message);
          DispatchMessageW(&message);
        }
        continue;
      } else {
        outcome = waited;
      }
      break;
    }
  }
  return outcome;
}

bool CQvPersonalization::DoCompatibilityChecks(std::vector<std::wstring>& incompatible,
                                               std::vector<std::wstring>& affected) {
  static const wchar_t kFunction[] = L"CQvPersonalization::DoCompatibilityChecks";
  incompatible.clear();
  affected.clear();
  std::wstring ids;
  for (const auto& product : selection_) {
    // Ids from the bus go into a command line: only letters and digits.
    if (!lettersAndDigitsOnly(product->appId())) {
      PERS_ERROR(kFunction, L"App id %s left out of the compatibility check: not letters and digits only.\r\n",
                 product->appId().c_str());
      continue;
    }
    if (!ids.empty()) ids += L",";
    ids += product->appId();
  }
  if (compatibilityFolder_.empty()) {
    PERS_ERROR(kFunction, L"No compatibility folder: the tool was not downloaded.\r\n");
    return true;
  }
  const std::wstring tool = Norvel::lowerCase(compatibilityFolder_ + L"Uninst.exe");
  PERS_TRACE(kFunction, L"Uninst exec is: %s.\r\n", tool.c_str());
  const std::wstring resultFile = compatibilityFolder_ + L"incompat.ini";
  const std::wstring commandLine =
      doubledBackslashes(L"\"" + ids + L"\" \"" + resultFile + L"\" \"" + compatibilityFolder_ + L"\" \"\"");
  PERS_TRACE(kFunction, L"Cmd line is: %s.\r\n", commandLine.c_str());
  uint32_t launched = LaunchUninRunner(tool, commandLine);
  if (launched != 0) {
    PERS_ERROR(kFunction, L"Failed to launch UninRunner.,err=%d\r\n", static_cast<int>(GetLastError()));
    return true;
  }
  if (GetFileAttributesW(resultFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
    PERS_ERROR(kFunction, L"%s", resultFile.c_str());
    return true;
  }
  wchar_t text[MAX_PATH] = L"";
  GetPrivateProfileStringW(L"Incompats", L"NumDetections", L"", text, MAX_PATH, resultFile.c_str());
  uint32_t detections = leadingNumber(text);
  if (detections == 0) return true;
  if (detections > kMostDetections) {
    PERS_ERROR(kFunction, L"NumDetections %u: only the first %u are read.\r\n", detections, kMostDetections);
    detections = kMostDetections;
  }
  for (uint32_t j = 0; j < detections; ++j) {
    const std::wstring key = L"Incompat" + std::to_wstring(j);
    wchar_t name[MAX_PATH] = L"";
    GetPrivateProfileStringW(L"Incompats", key.c_str(), L"", name, MAX_PATH, resultFile.c_str());
    if (name[0] == L'\0') continue;
    bool known = false;
    for (const auto& found : incompatible) known = known || found == name;
    if (known) continue;
    incompatible.emplace_back(name);
    PERS_TRACE(kFunction, L"Incompat product detected: %s.\r\n", name);
  }
  for (const auto& product : selection_) affected.push_back(product->name());
  return true;
}

HRESULT CQvPersonalization::as_StartCompatChecks(std::wstring& json) {
  CQvLockGuard engine(&engineLock_);
  std::vector<std::wstring> incompatible;
  std::vector<std::wstring> affected;
  DoCompatibilityChecks(incompatible, affected);
  Norvel::JSONParser answer;
  if (m_bTradeup && !incompatible.empty()) {
    _SaveProductSelection();
    for (const auto& program : incompatible) {
      Norvel::JSONParser item;
      item.setString(L"name", program);
      item.setStringArray(L"affected_products", affected);
      answer.appendJson(L"incomp_products", item.toString());
    }
  } else {
    answer.appendJson(L"incomp_products", L"{}");
  }
  answer.setBool(L"disable_skip", false);
  Quorva::setSuccessResult(answer.toString(), json, 0, L"");
  return S_OK;
}
