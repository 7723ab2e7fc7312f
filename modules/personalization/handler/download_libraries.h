// The suite's download libraries as the product download manager drives them: the catalogue
// update library "QvCatUpdate.dll" (it answers a fresh-install request with an update-info
// file) and the download manager library "QvDwnldMgr.dll" (it downloads the applications that
// file lists, on threads of its own, and reports to a progress sink). Neither is COM: the
// operations are the slots of each interface's table, counted from 1 in the comments.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstddef>
#include <cstdint>

// A status record of the download library (argument of the sink's OnStatusChanged).
struct QvDownloadStatusRecord {
  const wchar_t* appId;  // may be null
  uint64_t reserved;
  int32_t status;
  int32_t reserved2;
  int32_t errorCode;
  int32_t reserved3;
};
static_assert(offsetof(QvDownloadStatusRecord, status) == 16, "status at byte 16");
static_assert(offsetof(QvDownloadStatusRecord, errorCode) == 24, "error code at byte 24");

// A progress record (argument of the sink's OnProgress).
struct QvDownloadProgressRecord {
  uint64_t reserved;
  int32_t value;
  int32_t reserved2;
};
static_assert(offsetof(QvDownloadProgressRecord, value) == 8, "progress value at byte 8");

// Download status values the library reports.
enum QvDownloadStatus : int32_t {
  QV_DOWNLOAD_QUEUED = 1,
  QV_DOWNLOAD_PENDING = 2,
  QV_DOWNLOAD_STARTED = 3,
  QV_DOWNLOAD_SUSPENDED = 4,
  QV_DOWNLOAD_COMPLETED = 6,
};

// The settings object the catalogue library is initialised with.
struct IQvUpdSetting {
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;                                     // 1
  virtual ULONG STDMETHODCALLTYPE Release() = 0;                                    // 2
  virtual HRESULT STDMETHODCALLTYPE QuerySetting(const wchar_t* name, VARIANT* value) = 0;  // 3
};

// "QvCatUpdate.dll" export GetPackageUpdateInterface(place) -> 0 and the interface.
struct IQvPackageUpdate {
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;                                                  // 1
  virtual ULONG STDMETHODCALLTYPE Release() = 0;                                                 // 2
  virtual HRESULT STDMETHODCALLTYPE Initialize(const wchar_t* workingFolder, IQvUpdSetting* setting) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
  // 6: the update-info file of the last request (buffer, its capacity in characters).
  virtual HRESULT STDMETHODCALLTYPE GetUpdateInfoFilePath(wchar_t* buffer, DWORD capacity) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
  // 12: the fresh-install request (request text, 1, single-package flag); success is a result
  // of 0 with a status of 0 or more.
  virtual HRESULT STDMETHODCALLTYPE FreshInstallRequest(const wchar_t* request, LONG flag, LONG singlePackage,
                                                        LONG* status, LONG* error) = 0;
};

// The sink a download job reports to (the library keeps its own reference).
struct IQvDownloadProgress {
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnNotification() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnStatusChanged(const QvDownloadStatusRecord* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnProgress(const QvDownloadProgressRecord* progress) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnOtherNotification() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnComplete() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
};

struct IQvDownloadJob {
  virtual HRESULT STDMETHODCALLTYPE Reserved1() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;                                        // 2
  virtual HRESULT STDMETHODCALLTYPE SetProgressSink(IQvDownloadProgress* sink) = 0;     // 3
  // 4: package set name, 1, 1, an array of one update-info path, 0; 0 when it started.
  virtual HRESULT STDMETHODCALLTYPE DownloadApplications(const wchar_t* packageSet, LONG first, LONG second,
                                                         const wchar_t* const* updateInfoFiles, LONG last) = 0;
  virtual HRESULT STDMETHODCALLTYPE Abort() = 0;                                        // 5
  virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
  // 10: the job's download folder (buffer, its capacity in characters).
  virtual HRESULT STDMETHODCALLTYPE GetDownloadFolder(wchar_t* buffer, DWORD capacity) = 0;
};

// "QvDwnldMgr.dll" export GetDownloadManager(place) -> 0 and the manager.
struct IQvDownloadManager {
  // 1: working folder, registry path text ("HKCU\..."), client name, 0.
  virtual HRESULT STDMETHODCALLTYPE Init(const wchar_t* workingFolder, const wchar_t* registryPath,
                                         const wchar_t* clientName, LONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDownloadJob(LONG kind, IQvDownloadJob** job) = 0;  // 2
  virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;                                              // 6
};

using GetPackageUpdateInterfaceFn = HRESULT(WINAPI*)(IQvPackageUpdate** update);
using InitDownloadModuleFn = HRESULT(WINAPI*)(const wchar_t* platform, HMODULE hostModule);
using GetDownloadManagerFn = HRESULT(WINAPI*)(IQvDownloadManager** manager);
using GetInstallManagerFn = HRESULT(WINAPI*)(void** manager);
