#include "dwnl_manager.h"

#include <shlobj.h>

#include <cwchar>
#include <new>

#include "base/qv_registry.h"
#include "base/qv_util_loader.h"
#include "runtime/library_loaders.h"
#include "services/secret_mask.h"
#include "suite/packages_infor.h"
#include "suite/signed_library.h"

#define DWNL_TRACE(function, ...) NV_LOG_MASKED(1, L"DwnlManager", function, __VA_ARGS__)
#define DWNL_ERROR(function, ...) NV_LOG_MASKED(4, L"DwnlManager", function, __VA_ARGS__)

namespace {

constexpr wchar_t kInstallSettingsKey[] = L"SOFTWARE\\Quorva\\UPDMGR\\InstallSettings";
constexpr wchar_t kDownloadKey[] = L"SOFTWARE\\Quorva\\PersDownload";
constexpr wchar_t kDownloadKeyText[] = L"HKCU\\SOFTWARE\\Quorva\\PersDownload";
constexpr wchar_t kCatalogueLibrary[] = L"\\QvCatUpdate.dll";
constexpr wchar_t kDownloadLibrary[] = L"QvDwnldMgr.dll";

// The shell's unique-name function (export ordinal 75).
using MakeUniqueNameFn = BOOL(WINAPI*)(PWSTR uniqueName, PCWSTR path, PCWSTR shortName, PCWSTR fileSpec);

template <typename Fn>
Fn entryOf(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

DWORD ReadUpdateManagerFolder(std::wstring& folder) {
  wchar_t text[MAX_PATH] = L"";
  DWORD type = REG_NONE;
  DWORD size = sizeof(text);
  DWORD result = QvRegQueryValue(HKEY_LOCAL_MACHINE, kInstallSettingsKey, L"Install Dir", &type, text, &size, 0);
  if (result != ERROR_SUCCESS) return result;
  if (type != REG_SZ) return ERROR_INVALID_DATATYPE;
  text[MAX_PATH - 1] = L'\0';
  folder = text;
  return ERROR_SUCCESS;
}

// ---- progress sink -------------------------------------------------------------------------

ULONG CDwnlProgress::AddRef() { return static_cast<ULONG>(++references_); }

ULONG CDwnlProgress::Release() {
  long left = --references_;
  if (left == 0) {
    delete this;
    return 0;
  }
  return static_cast<ULONG>(left);
}

void CDwnlProgress::setEvents(HANDLE progress, HANDLE complete, HANDLE error) {
  progressEvent_ = progress;
  completeEvent_ = complete;
  errorEvent_ = error;
}

HRESULT CDwnlProgress::OnStatusChanged(const QvDownloadStatusRecord* status) {
  static const wchar_t kFunction[] = L"CDwnlProgress::OnStatusChanged";
  if (status == nullptr) {
    DWNL_ERROR(kFunction, L"- lpStatus\r\n");
    return E_FAIL;
  }
  if (error_.load()) return S_OK;
  appId_ = status->appId != nullptr ? status->appId : L"";
  lastStatus_ = status->status;
  DWNL_TRACE(kFunction, L"Dwnl status for AppId: %s is: %d.\r\n", appId_.c_str(), static_cast<int>(status->status));
  switch (status->status) {
    case QV_DOWNLOAD_QUEUED:
      DWNL_TRACE(kFunction, L"QV_DOWNLOAD_QUEUED.\r\n");
      break;
    case QV_DOWNLOAD_PENDING:
      DWNL_TRACE(kFunction, L"QV_DOWNLOAD_PENDING.\r\n");
      break;
    case QV_DOWNLOAD_STARTED:
      DWNL_TRACE(kFunction, L"QV_DOWNLOAD_STARTED.\r\n");
      lastSignalled_ = -1;
      break;
    case QV_DOWNLOAD_SUSPENDED:
      DWNL_TRACE(kFunction, L"QV_DOWNLOAD_SUSPENDED.\r\n");
      break;
    case QV_DOWNLOAD_COMPLETED:
      DWNL_TRACE(kFunction, L"QV_DOWNLOAD_COMPLETED.\r\n");
      break;
    case 5:
    case 7:
    case 8:
    case 9:
      DWNL_TRACE(kFunction, L"Dwnl error is: %d.\r\n", static_cast<int>(status->errorCode));
      errorCode_ = status->errorCode;
      lastSignalled_ = -1;
      error_ = true;
      if (errorEvent_ != nullptr) SetEvent(errorEvent_);
      break;
    default:
      break;
  }
  return S_OK;
}

HRESULT CDwnlProgress::OnProgress(const QvDownloadProgressRecord* progress) {
  if (error_.load() || progress == nullptr) return E_FAIL;
  progress_ = progress->value;
  if (progress->value > lastSignalled_.load()) {
    if (progressEvent_ != nullptr) SetEvent(progressEvent_);
    lastSignalled_ = progress->value;
  }
  return E_FAIL;  // what the download library expects of every progress answer
}

HRESULT CDwnlProgress::OnComplete() {
  static const wchar_t kFunction[] = L"CDwnlProgress::OnComplete";
  DWNL_TRACE(kFunction, L"OnComplete.\r\n");
  lastSignalled_ = -1;
  if (error_.load()) return E_FAIL;
  DWNL_TRACE(kFunction, L"Dwnl status is: %d.\r\n", static_cast<int>(lastStatus_.load()));
  if (completeEvent_ != nullptr) SetEvent(completeEvent_);
  return S_OK;
}

// ---- settings object -----------------------------------------------------------------------

ULONG CDownloadSetting::AddRef() {
  ++references_;
  return 0;
}

ULONG CDownloadSetting::Release() {
  if (--references_ == 0) delete this;
  return 0;
}

// ---- download library ----------------------------------------------------------------------

void CDownloadLib::Free() {
  module_.reset();
  GetDownloadManager = nullptr;
  GetInstallManager = nullptr;
  InitDownloadModule = nullptr;
}

DWORD CDownloadLib::Initialize(const std::wstring& folder) {
  Free();
  if (!folder.empty()) {
    const std::wstring candidate = folder + kDownloadLibrary;
    // A refused copy is passed over for the one beside the host.
    module_.reset(Norvel::loadSignerCheckedLibrary(candidate));
  }
  if (!module_) {
    wchar_t host[MAX_PATH] = L"";
    DWORD length = GetModuleFileNameW(nullptr, host, MAX_PATH);
    if (length != 0 && length < MAX_PATH) {
      wchar_t* slash = wcsrchr(host, L'\\');
      if (slash == nullptr) return ERROR_PATH_NOT_FOUND;
      slash[1] = L'\0';
      const std::wstring beside = std::wstring(host) + kDownloadLibrary;
      module_.reset(Norvel::loadSignerCheckedLibrary(beside));
      if (!module_) {
        const DWORD refused = GetLastError();
        return refused != 0 ? refused : static_cast<DWORD>(ERROR_ACCESS_DENIED);
      }
    }
  }
  if (module_) {
    GetDownloadManager = entryOf<GetDownloadManagerFn>(module_.get(), "GetDownloadManager");
    GetInstallManager = entryOf<GetInstallManagerFn>(module_.get(), "GetInstallManager");
    InitDownloadModule = entryOf<InitDownloadModuleFn>(module_.get(), "InitDownloadModule");
    if (GetDownloadManager && GetInstallManager && InitDownloadModule) return 0;
  }
  DWORD error = GetLastError();
  if (error == 0) return 0;  // the caller finds the missing entry point
  Free();
  return error;
}

// ---- download manager ----------------------------------------------------------------------

CDwnlManager::~CDwnlManager() {
  job_.reset();
  progress_.reset();  // once the job, which calls it, is gone
  m_pDownloadMgr.reset();
  if (downloadKey_) {
    downloadKey_.reset();
    QvUtilLoader utility;
    if (utility.Initialize() == 0 && utility.QvRegDeleteKeyW != nullptr) {
      utility.regDeleteKey()(kDownloadKeyText);
    }
  }
  DWNL_TRACE(L"CDwnlManager::~CDwnlManager", L"~CDwnlManager.\r\n");
  m_DownloadLib.Free();
}

bool CDwnlManager::PrepareForDownload() {
  static const wchar_t kFunction[] = L"CDwnlManager::PrepareForDownload";
  wchar_t temp[MAX_PATH] = L"";
  DWORD length = GetTempPathW(MAX_PATH, temp);
  if (length == 0 || length >= MAX_PATH) {
    DWNL_ERROR(kFunction, L"- temp path.\r\n");
    return false;
  }
  Norvel::UniqueModule shell(Norvel::loadSystemLibrary(L"shell32.dll", 0));
  auto makeUnique = shell ? reinterpret_cast<MakeUniqueNameFn>(
                                reinterpret_cast<void*>(GetProcAddress(shell.get(), MAKEINTRESOURCEA(75))))
                          : nullptr;
  if (makeUnique == nullptr || !makeUnique(workingFolder_, temp, nullptr, L"PersTemp")) {
    workingFolder_[0] = L'\0';
    DWNL_ERROR(kFunction, L"- unique path.\r\n");
    return false;
  }
  workingFolder_[MAX_PATH - 1] = L'\0';
  if (!CreateDirectoryW(workingFolder_, nullptr)) {
    DWNL_ERROR(kFunction, L"- CreateDirectory.,err=%d\r\n", static_cast<int>(GetLastError()));
    return false;
  }
  LONG created = RegCreateKeyExW(HKEY_CURRENT_USER, kDownloadKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                 nullptr, downloadKey_.put(), nullptr);
  if (created != ERROR_SUCCESS) {
    DWNL_ERROR(kFunction, L"- RegCreateKeyEx.,err=%d\r\n", static_cast<int>(created));
    return false;
  }
  return true;
}

bool CDwnlManager::GetDownloadInfoXML(const std::wstring& request) {
  static const wchar_t kFunction[] = L"CDwnlManager::GetDownloadInfoXML";
  const LONG singlePackage = GetActivePackage() == 1 ? 1 : 0;
  updateInfoPath_.clear();
  if (request.empty()) return false;
  std::wstring folder;
  DWORD read = ReadUpdateManagerFolder(folder);
  if (read != ERROR_SUCCESS) {
    DWNL_ERROR(kFunction, L"Failed to read update manager installation path. Error: %d", static_cast<int>(read));
    return false;
  }
  const std::wstring libraryPath = folder + kCatalogueLibrary;
  if (!PrepareForDownload()) return false;

  // Everything taken from here on is given back before the answer.
  // (The members go in reverse order: the update object, the settings, then the library.)
  struct Held {
    Norvel::UniqueModule library;
    Norvel::ComPtr<CDownloadSetting> setting;
    Norvel::ComPtr<IQvPackageUpdate> update;
  } held;
  held.setting = Norvel::ComPtr<CDownloadSetting>(new CDownloadSetting);

  held.library.reset(Norvel::loadSignerCheckedLibrary(libraryPath));
  if (!held.library) {
    DWNL_ERROR(kFunction, L"Failed to load qvcatupdate.dll. Error: %d", static_cast<int>(GetLastError()));
    return false;
  }
  auto getInterface = entryOf<GetPackageUpdateInterfaceFn>(held.library.get(), "GetPackageUpdateInterface");
  if (getInterface == nullptr) {
    DWNL_ERROR(kFunction, L"GetProcAddress() failed. Error: %d", static_cast<int>(GetLastError()));
    return false;
  }
  HRESULT hr = getInterface(held.update.put());
  if (hr != S_OK || !held.update) {
    DWNL_ERROR(kFunction, L"Failed to get IQvPackageUpdate interface. hr: %x", static_cast<unsigned>(hr));
    return false;
  }
  hr = held.update->Initialize(workingFolder_, held.setting.get());
  if (hr != S_OK) {
    DWNL_ERROR(kFunction, L"Unable to initialize Catelog Manager. hr: %x", static_cast<unsigned>(hr));
    return false;
  }
  LONG status = 0;
  LONG error = 0;
  hr = held.update->FreshInstallRequest(request.c_str(), 1, singlePackage, &status, &error);
  if (hr != S_OK) {
    DWNL_ERROR(kFunction, L"Failed to send fresh install request. hr: %x, status: %d, Error: %d",
               static_cast<unsigned>(hr), static_cast<int>(status), static_cast<int>(error));
    return false;
  }
  if (status < 0) {
    DWNL_ERROR(kFunction, L"Error response to fresh install request. Status: %d, Error: %d", static_cast<int>(status),
               static_cast<int>(error));
    return false;
  }
  wchar_t path[MAX_PATH] = L"";
  hr = held.update->GetUpdateInfoFilePath(path, MAX_PATH);
  if (hr != S_OK) {
    DWNL_ERROR(kFunction, L"Failed to call GetUpdateInfoFilePath(), hr: %x", static_cast<unsigned>(hr));
    return false;
  }
  path[MAX_PATH - 1] = L'\0';
  updateInfoPath_ = path;
  return true;
}

bool CDwnlManager::StartDownload(HANDLE progress, HANDLE complete, HANDLE error) {
  static const wchar_t kFunction[] = L"CDwnlManager::StartDownload";
  if (updateInfoPath_.empty()) return false;
  std::wstring folder;
  DWORD read = ReadUpdateManagerFolder(folder);
  if (read != ERROR_SUCCESS) {
    DWNL_ERROR(kFunction, L"Failed to read update manager installation path. Error: %d", static_cast<int>(read));
    return false;
  }
  folder += L"\\";
  if (m_DownloadLib.Initialize(folder) != 0) {
    DWNL_ERROR(kFunction, L"- m_DownloadLib.Initialize\r\n");
    return false;
  }
  if (m_DownloadLib.InitDownloadModule == nullptr ||
      m_DownloadLib.InitDownloadModule(L"VORP", GetModuleHandleW(nullptr)) != S_OK) {
    DWNL_ERROR(kFunction, L"- m_DownloadLib.Initialize\r\n");
    return false;
  }
  if (m_DownloadLib.GetDownloadManager == nullptr || m_DownloadLib.GetDownloadManager(m_pDownloadMgr.put()) != S_OK ||
      !m_pDownloadMgr) {
    DWNL_ERROR(kFunction, L"- GetDownloadManager\r\n");
    return false;
  }
  HRESULT hr = m_pDownloadMgr->Init(workingFolder_, kDownloadKeyText, L"QvPers", 0);
  if (hr != S_OK) {
    m_pDownloadMgr.reset();
    DWNL_ERROR(kFunction, L"- m_pDownloadMgr Init, err: %d.\r\n", static_cast<int>(hr));
    return false;
  }
  hr = m_pDownloadMgr->CreateDownloadJob(1, job_.put());
  if (hr != S_OK || !job_) {
    DWNL_ERROR(kFunction, L"- CreateDownloadJob, err: %d.\r\n", static_cast<int>(hr));
    return false;
  }
  Norvel::ComPtr<CDwnlProgress> sink(new (std::nothrow) CDwnlProgress);
  if (!sink) {
    DWNL_ERROR(kFunction, L"- pDwnldProgress - no mem.\r\n");
    return false;
  }
  sink->setEvents(progress, complete, error);
  job_->SetProgressSink(sink.get());
  progress_ = std::move(sink);  // the job holds a reference of its own
  const wchar_t* files[] = {updateInfoPath_.c_str()};
  hr = job_->DownloadApplications(L"default", 1, 1, files, 0);
  if (hr != S_OK) {
    DWNL_ERROR(kFunction, L"- DownloadApplications, err: %d.\r\n", static_cast<int>(hr));
    return false;
  }
  return true;
}

bool CDwnlManager::AbortDownloadJob() {
  if (!job_) return false;
  HRESULT hr = job_->Abort();
  if (hr == S_OK) return true;
  DWNL_ERROR(L"CDwnlManager::AbortDownloadJob", L"- Abort, err: %d.\r\n", static_cast<int>(hr));
  return false;
}

DWORD CDwnlManager::GetDownloadFolder(std::wstring& folder) const {
  if (!job_) return ERROR_INVALID_HANDLE;
  wchar_t buffer[MAX_PATH] = L"";
  HRESULT hr = job_->GetDownloadFolder(buffer, MAX_PATH);
  if (hr != S_OK) return static_cast<DWORD>(hr);
  buffer[MAX_PATH - 1] = L'\0';
  folder = buffer;
  return 0;
}
