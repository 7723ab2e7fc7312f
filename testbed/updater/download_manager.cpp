// Stand-in for the suite's download manager library "QvDwnldMgr.dll" (not COM): it records its
// calls and, once a download started, drives the job's progress sink from a thread of its own
// as its script says (updater_stand_in.h says where). A job's end stops that thread first.
#include <windows.h>
#include <shlobj.h>

#include <condition_variable>
#include <cwchar>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download_libraries.h"
#include "stand_in_records.h"
#include "updater_stand_in.h"

namespace {

using namespace StandInRecords;
using UpdaterStandIn::kDownloadKey;

void call(const std::wstring& line) { appendLine(kDownloadKey, L"Calls", line); }
HRESULT answer(const wchar_t* name) { return static_cast<HRESULT>(readDword(kDownloadKey, name)); }
// Marks a null argument as such, so the records tell it apart from an empty string.
std::wstring text(const wchar_t* value) { return value != nullptr ? value : L"(null)"; }

// Splits a script at its semicolons and drops empty parts: "status 3;;complete;" gives the two
// steps "status 3" and "complete".
std::vector<std::wstring> steps(const std::wstring& script) {
  std::vector<std::wstring> out;
  std::wstringstream stream(script);
  std::wstring step;
  while (std::getline(stream, step, L';')) {
    if (!step.empty()) out.push_back(step);
  }
  return out;
}

// Works on two threads: the caller's, which sets the sink, starts, aborts and releases, and the
// job's own, which plays the script into the sink. The two flags under mutex_ tell the job's
// thread to stop, and wakeUp_ cuts its waits short.
class Job final : public IQvDownloadJob {
 public:
  explicit Job(std::wstring folder) : folder_(std::move(folder)) {}

  HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
  // There is no reference count: one call ends the job. The thread is joined before the sink is
  // released and the job deleted, because it uses both until it returns. The call must not come
  // from a sink callback, as a thread cannot join itself.
  ULONG STDMETHODCALLTYPE Release() override {
    call(L"ReleaseJob");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex, so the change cannot slip in between a waiter's test of the flags and
      // its sleep and go unnoticed.
      ended_ = true;
    }
    wakeUp_.notify_all();
    // Waits for the step in progress. A stall ignores the job's end, so without an abort this can
    // take up to 60 seconds.
    if (thread_.joinable()) thread_.join();
    if (sink_ != nullptr) sink_->Release();
    delete this;
    return 0;
  }
  HRESULT STDMETHODCALLTYPE SetProgressSink(IQvDownloadProgress* sink) override {
    call(sink != nullptr ? L"SetProgressSink" : L"SetProgressSink(null)");
    // The new sink is referenced before the old one is released, so setting the same sink again
    // cannot drop its last reference.
    if (sink != nullptr) sink->AddRef();
    if (sink_ != nullptr) sink_->Release();
    sink_ = sink;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DownloadApplications(const wchar_t* packageSet, LONG first, LONG second,
                                                 const wchar_t* const* files, LONG last) override {
    // Only the first file name is recorded, so a list that is not null must have at least one
    // entry.
    call(L"DownloadApplications(" + text(packageSet) + L"," + std::to_wstring(first) + L"," +
         std::to_wstring(second) + L",[" + (files != nullptr ? text(files[0]) : L"") + L"]," +
         std::to_wstring(last) + L")");
    if (HRESULT hr = answer(L"DownloadApplications.Answer")) return hr;
    // Played when no script is stored, as readText leaves its output alone on failure.
    std::wstring script = L"status 3;progress 50;tool;status 6;complete";
    readText(kDownloadKey, L"Script", script);
    // The sink has to be set before this call, as no thread starts without one, and a job starts
    // its thread only once. The script is captured by value because the local is gone while the
    // thread still runs.
    if (sink_ != nullptr && !thread_.joinable()) thread_ = std::thread([this, script] { run(script); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Abort() override {
    call(L"Abort");
    HRESULT hr = answer(L"Abort.Answer");
    // Only an S_OK answer really aborts; with any other the script plays on. The call does not
    // wait for the thread, which then turns to the abort script.
    if (hr == S_OK) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        aborted_ = true;
      }
      wakeUp_.notify_all();
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDownloadFolder(wchar_t* buffer, DWORD capacity) override {
    call(L"GetDownloadFolder(" + std::to_wstring(capacity) + L")");
    if (HRESULT hr = answer(L"GetDownloadFolder.Answer")) return hr;
    if (buffer == nullptr || folder_.size() >= capacity) return E_FAIL;
    wcscpy_s(buffer, capacity, folder_.c_str());
    return S_OK;
  }

 private:
  // Waits `ms` (forever for -1); false when the job ended or an abort came first.
  bool pause(long ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before sleeping too. Since aborted_ is never reset, a "wait" or
    // "hold" within the abort script returns at once.
    auto done = [this] { return ended_ || aborted_; };
    if (ms < 0) {
      wakeUp_.wait(lock, done);
    } else {
      wakeUp_.wait_for(lock, std::chrono::milliseconds(ms), done);
    }
    return !done();
  }
  // A back end that stalls: only an abort ends the wait (the job's end does not), at most 60 s.
  void stall() {
    std::unique_lock<std::mutex> lock(mutex_);
    wakeUp_.wait_for(lock, std::chrono::seconds(60), [this] { return aborted_; });
  }
  bool ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
  }
  bool aborted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return aborted_;
  }

  // Plays one step on the job's thread. A step is a verb and up to two numbers, those left out
  // being 0: "status 7 76539" reports status 7 with error code 76539, "status 3" reports error
  // code 0.
  void step(const std::wstring& line) {
    std::wstringstream in(line);
    std::wstring verb;
    long first = 0;
    long second = 0;
    in >> verb >> first >> second;
    HRESULT hr = S_OK;
    if (verb == L"status" || verb == L"null") {
      QvDownloadStatusRecord record{};
      record.appId = L"BVY";
      record.status = static_cast<int32_t>(first);
      record.errorCode = static_cast<int32_t>(second);
      // The verb "null" calls the sink without a record, to see how it copes with that.
      hr = sink_->OnStatusChanged(verb == L"null" ? nullptr : &record);
    } else if (verb == L"progress") {
      QvDownloadProgressRecord record{};
      record.value = static_cast<int32_t>(first);
      hr = sink_->OnProgress(&record);
    } else if (verb == L"complete") {
      hr = sink_->OnComplete();
    } else if (verb == L"tool") {
      std::wstring tool;
      readText(kDownloadKey, L"Tool", tool);
      const std::wstring target = folder_ + L"\\Download_Files\\default\\BVY";
      SHCreateDirectoryExW(nullptr, target.c_str(), nullptr);
      hr = CopyFileW(tool.c_str(), (target + L"\\Uninst.exe").c_str(), FALSE) ? S_OK
                                                                              : HRESULT_FROM_WIN32(GetLastError());
    } else if (verb == L"wait") {
      pause(first);
      // Waits and unknown verbs return early, since they have no result to record under
      // SinkAnswers.
      return;
    } else if (verb == L"hold") {
      pause(-1);
      return;
    } else if (verb == L"stall") {
      stall();
      return;
    } else {
      return;
    }
    appendLine(kDownloadKey, L"SinkAnswers", line + L"=" + std::to_wstring(static_cast<long>(hr)));
  }

  // The flags are looked at before each step, so an abort or the job's end drops the rest of the
  // script but lets the current step finish.
  void run(const std::wstring& script) {
    for (const auto& line : steps(script)) {
      if (ended() || aborted()) break;
      step(line);
    }
    // The abort script plays only after an abort and only while the job still exists; an ended job
    // takes precedence.
    if (!aborted() || ended()) return;
    std::wstring afterAbort = L"status 7 76539";
    readText(kDownloadKey, L"AbortScript", afterAbort);
    for (const auto& line : steps(afterAbort)) {
      // Only the job's end is tested here, because aborted_ stays true throughout this loop.
      if (ended()) break;
      step(line);
    }
  }

  std::wstring folder_;
  // Holds one reference, taken in SetProgressSink and given back there or in Release.
  IQvDownloadProgress* sink_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wakeUp_;
  bool ended_ = false;
  bool aborted_ = false;
  std::thread thread_;
};

// Init's folder is copied into each job made afterwards, so jobs do not depend on the manager and
// may outlive it. Its first Release deletes it.
class Manager final : public IQvDownloadManager {
 public:
  HRESULT STDMETHODCALLTYPE Init(const wchar_t* workingFolder, const wchar_t* registryPath, const wchar_t* clientName,
                                 LONG flags) override {
    folder_ = workingFolder != nullptr ? workingFolder : L"";
    call(L"Init(" + text(workingFolder) + L"," + text(registryPath) + L"," + text(clientName) + L"," +
         std::to_wstring(flags) + L")");
    return answer(L"Init.Answer");
  }
  HRESULT STDMETHODCALLTYPE CreateDownloadJob(LONG kind, IQvDownloadJob** job) override {
    call(L"CreateDownloadJob(" + std::to_wstring(kind) + L")");
    if (job == nullptr) return E_POINTER;
    *job = nullptr;
    if (HRESULT hr = answer(L"CreateDownloadJob.Answer")) return hr;
    *job = new Job(folder_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
  ULONG STDMETHODCALLTYPE Release() override {
    call(L"ReleaseManager");
    delete this;
    return 0;
  }

 private:
  std::wstring folder_;
};

}  // namespace

extern "C" HRESULT WINAPI InitDownloadModule(const wchar_t* platform, HMODULE hostModule) {
  // A module handle's value can differ from run to run, so the record only says whether it is the
  // running program's.
  call(L"InitDownloadModule(" + text(platform) + L"," + (hostModule == GetModuleHandleW(nullptr) ? L"host" : L"other") +
       L")");
  return answer(L"InitDownloadModule.Answer");
}

extern "C" HRESULT WINAPI GetDownloadManager(IQvDownloadManager** manager) {
  call(L"GetDownloadManager");
  if (manager == nullptr) return E_POINTER;
  *manager = new Manager;
  return S_OK;
}

extern "C" HRESULT WINAPI GetInstallManager(void** manager) {
  call(L"GetInstallManager");
  // Clears the caller's pointer before the fixed refusal, so that no stale value is taken for a
  // manager.
  if (manager != nullptr) *manager = nullptr;
  return E_NOTIMPL;
}
