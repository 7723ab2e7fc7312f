#include "system_check.h"

#include <shlobj.h>

#include <cwchar>

#include "network_detection.h"
#include "services/secret_mask.h"
#include "update_mgr_helper.h"

#define CHECK_TRACE(function, ...) NV_LOG_MASKED(1, L"SystemCheck", function, __VA_ARGS__)
#define CHECK_ERROR(function, ...) NV_LOG_MASKED(4, L"SystemCheck", function, __VA_ARGS__)

CSystemCheck::CSystemCheck(std::shared_ptr<Norvel::PersSystemAPI> system, HANDLE stop)
    : system_(system ? std::move(system) : std::make_shared<Norvel::PersSystemAPI>()), stop_(stop) {}

DWORD CSystemCheck::Init() {
  DWORD result = m_locale.Initialize(nullptr, 0);
  if (result != 0) {
    CHECK_ERROR(L"CSystemCheck::Init", L"Failed to call m_QvVORPLocale.Initialize, lRet = %d\r\n",
                static_cast<int>(result));
  }
  return result;
}

void CSystemCheck::resetReport() {
  m_errorCode = 0;
  m_description[0] = L'\0';
  m_buttonCode = 0;
}

void CSystemCheck::report(int32_t errorCode, int32_t buttonCode, UINT descriptionId, const wchar_t* placeholders,
                          const wchar_t* value) {
  m_errorCode = errorCode;
  m_buttonCode = buttonCode;
  DWORD loaded = placeholders != nullptr
                     ? m_locale.LoadString(descriptionId, m_description, _countof(m_description), placeholders, value)
                     : m_locale.LoadString(descriptionId, m_description, _countof(m_description));
  if (loaded != 0) m_description[0] = L'\0';
}

bool CSystemCheck::CheckRestartPending() {
  if (m_restartPendingCheck == kPassed) return true;
  resetReport();
  m_restartPendingCheck = kFailed;
  CQvUpdateMgr_Helper helper(L"default");
  uint32_t pending = 1;
  if (SUCCEEDED(helper.IsRestartPending(&pending)) && pending == 0) m_restartPendingCheck = kPassed;
  if (m_restartPendingCheck != kPassed) report(7, 2, 25107);
  return m_restartPendingCheck == kPassed;
}

bool CSystemCheck::CheckUpdateRunning() {
  if (m_updateRunningCheck == kPassed) return true;
  resetReport();
  m_updateRunningCheck = kFailed;
  CQvUpdateMgr_Helper helper(L"default");
  uint32_t running = 1;
  uint32_t phase = 0;
  if (SUCCEEDED(helper.IsUpdateRunning2(&running, &phase)) && running == 0) m_updateRunningCheck = kPassed;
  if (m_updateRunningCheck == kPassed && IsAutoDownloadRunning()) m_updateRunningCheck = kFailed;
  if (m_updateRunningCheck != kPassed) report(6, 1, 25106);
  return m_updateRunningCheck == kPassed;
}

bool CSystemCheck::CheckAdmin() {
  if (m_adminCheck == kPassed) return true;
  resetReport();
  m_adminCheck = kFailed;
  if (Norvel::userIsAdministrator(*system_, L"SystemCheck", L"CSystemCheck::CheckAdmin")) m_adminCheck = kPassed;
  if (m_adminCheck != kPassed) report(2, 0, 25101);
  return m_adminCheck == kPassed;
}

bool CSystemCheck::CheckDiskSpace() {
  if (m_diskCheck == kPassed) return true;
  resetReport();
  m_diskCheck = kFailed;
  wchar_t folder[MAX_PATH] = L"";
  if (SUCCEEDED(system_->getFolderPath(CSIDL_PROGRAM_FILES, folder))) {
    folder[MAX_PATH - 1] = L'\0';
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    ULARGE_INTEGER totalFree{};
    uint64_t free = 0;
    if (system_->getDiskFreeSpaceEx(folder, &available, &total, &totalFree)) free = totalFree.QuadPart;
    if (free >= kMinimumFreeBytes) m_diskCheck = kPassed;
  }
  if (m_diskCheck != kPassed) {
    wchar_t megabytes[16] = L"";
    swprintf(megabytes, _countof(megabytes), L"%d", 100);
    report(2, 1, 25102, L"%MBs%", megabytes);
  }
  return m_diskCheck == kPassed;
}

bool CSystemCheck::DoSysCheck() {
  static const wchar_t kFunction[] = L"CSystemCheck::DoSysCheck";
  CHECK_TRACE(kFunction, L"start DoSysCheck().\r\n");
  if (!CheckRestartPending() || !CheckUpdateRunning() || !CheckAdmin() || !CheckDiskSpace()) return false;
  if (m_networkCheck != kPassed) {
    resetReport();
    m_networkCheck = kFailed;
    if (GetNetworkConnectionState(stop_) == 1) m_networkCheck = kPassed;
    if (m_networkCheck != kPassed) {
      report(3, 1, 25103);
      return false;
    }
  }
  CHECK_TRACE(kFunction, L"end DoSysCheck().\r\n");
  return true;
}
