// The product download manager: asks the suite's catalogue update library ("QvCatUpdate.dll")
// to answer a fresh-install request with an update-info file, then hands that file to the
// suite's download manager library ("QvDwnldMgr.dll"), which downloads the listed applications
// on its own threads and reports to a progress sink that signals three events of the caller.
// Both libraries come from the update manager's folder (HKLM
// "SOFTWARE\Quorva\UPDMGR\InstallSettings" "Install Dir", REG_SZ), each only after the signer
// check; the download library else from the host program's folder.
//
// A manager is made per download: GetDownloadInfoXML, StartDownload, perhaps AbortDownloadJob,
// then the destructor, which removes the download state key HKCU
// "SOFTWARE\Quorva\PersDownload" (through the utility library). The working folder
// "%TEMP%\PersTemp" (or a numbered variant) stays on disk.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "base/com_owners.h"
#include "base/unique_handle.h"
#include "download_libraries.h"

// The progress sink given to the download job; the job and the manager hold a reference each.
class CDwnlProgress final : public IQvDownloadProgress {
 public:
  CDwnlProgress() = default;

  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE OnNotification() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnStatusChanged(const QvDownloadStatusRecord* status) override;
  HRESULT STDMETHODCALLTYPE OnProgress(const QvDownloadProgressRecord* progress) override;
  HRESULT STDMETHODCALLTYPE OnOtherNotification() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnComplete() override;
  HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }

  // The caller's events (not owned).
  void setEvents(HANDLE progress, HANDLE complete, HANDLE error);
  int32_t lastStatus() const { return lastStatus_.load(); }
  int32_t errorCode() const { return errorCode_.load(); }
  bool failed() const { return error_.load(); }

 private:
  ~CDwnlProgress() = default;

  std::atomic<long> references_{0};
  std::atomic<bool> error_{false};
  std::atomic<int32_t> errorCode_{0};
  std::atomic<int32_t> lastStatus_{1};
  std::atomic<int32_t> progress_{0};
  std::atomic<int32_t> lastSignalled_{-1};
  HANDLE progressEvent_ = nullptr;
  HANDLE completeEvent_ = nullptr;
  HANDLE errorEvent_ = nullptr;
  std::wstring appId_;
};

// The settings object the catalogue library is initialised with: it answers no setting.
class CDownloadSetting final : public IQvUpdSetting {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE QuerySetting(const wchar_t*, VARIANT*) override { return E_FAIL; }

 private:
  ~CDownloadSetting() = default;
  std::atomic<long> references_{0};
};

// The binding of "QvDwnldMgr.dll".
class CDownloadLib {
 public:
  CDownloadLib() = default;
  ~CDownloadLib() { Free(); }
  CDownloadLib(const CDownloadLib&) = delete;
  CDownloadLib& operator=(const CDownloadLib&) = delete;

  // `folder` ends with a backslash (or is empty): its library when the signer check accepts it,
  // else the one beside the host program. 0, or a Win32 error (the signer check's 5 or 87 for
  // the one beside the host; 3 when the host's path has no folder).
  DWORD Initialize(const std::wstring& folder);
  void Free();

  GetDownloadManagerFn GetDownloadManager = nullptr;
  GetInstallManagerFn GetInstallManager = nullptr;
  InitDownloadModuleFn InitDownloadModule = nullptr;

 private:
  Norvel::UniqueModule module_;
};

class CDwnlManager {
 public:
  CDwnlManager() = default;
  ~CDwnlManager();
  CDwnlManager(const CDwnlManager&) = delete;
  CDwnlManager& operator=(const CDwnlManager&) = delete;

  // The working folder and the download key.
  bool PrepareForDownload();
  // The update-info file for the product request text; false for an empty text.
  bool GetDownloadInfoXML(const std::wstring& request);
  // Starts the download of the update-info file's applications; the sink sets the events.
  bool StartDownload(HANDLE progress, HANDLE complete, HANDLE error);
  // False without a job, or when the job refused the abort.
  bool AbortDownloadJob();

  // What the caller reads while the job runs (under its own lock).
  const CDwnlProgress* progressSink() const { return progress_.get(); }
  // The job's download folder: 0, or an error (ERROR_INVALID_HANDLE without a job).
  DWORD GetDownloadFolder(std::wstring& folder) const;
  const wchar_t* workingFolder() const { return workingFolder_; }
  const std::wstring& updateInfoPath() const { return updateInfoPath_; }

 private:
  wchar_t workingFolder_[MAX_PATH] = L"";
  Norvel::UniqueHKey downloadKey_;
  // The sink given to the job: the manager keeps a reference of its own until the job is gone,
  // so that what the caller reads never outlives the job's reference.
  Norvel::ComPtr<CDwnlProgress> progress_;
  // The library's interfaces are released only (no QueryInterface or AddRef is asked of them):
  // the job before its manager.
  Norvel::ComPtr<IQvDownloadJob> job_;
  Norvel::ComPtr<IQvDownloadManager> m_pDownloadMgr;
  std::wstring updateInfoPath_;
  CDownloadLib m_DownloadLib;
};

// The update manager's folder ("Install Dir", a REG_SZ of at most 259 characters): 0, or the
// read's error (ERROR_INVALID_DATATYPE for another type).
DWORD ReadUpdateManagerFolder(std::wstring& folder);
