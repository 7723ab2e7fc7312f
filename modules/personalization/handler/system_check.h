// The system checks before the selected products are installed, in this order: no restart of
// Windows pending, no update of the suite running (nor an automatic download), administrator
// rights, at least 100 MiB free on the volume of the Program Files folder, a network
// connection. The first check that fails gives the answer: an error code, a button code for the
// user interface and a localised description (resource strings 25107, 25106, 25101, 25102 with
// "%MBs%", 25103). One object per request.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "links/qv_vorp_locale2.h"
#include "pers_system_api.h"

class CSystemCheck {
 public:
  static constexpr uint64_t kMinimumFreeBytes = 104857600;

  // `stop` (a manual-reset event, may be null) ends the network check's wait for a connect.
  explicit CSystemCheck(std::shared_ptr<Norvel::PersSystemAPI> system, HANDLE stop = nullptr);
  CSystemCheck(const CSystemCheck&) = delete;
  CSystemCheck& operator=(const CSystemCheck&) = delete;

  // The locale: 0, or its error.
  DWORD Init();
  // True when every check passed; else the report fields tell the failed one.
  bool DoSysCheck();
  bool CheckAdmin();
  bool CheckDiskSpace();
  bool CheckUpdateRunning();
  bool CheckRestartPending();

  int32_t errorCode() const { return m_errorCode; }
  const wchar_t* description() const { return m_description; }
  int32_t buttonCode() const { return m_buttonCode; }

 private:
  enum CheckState : uint32_t { kNotRun = 0, kPassed = 1, kFailed = 2 };
  void resetReport();
  // The failed check's report; `placeholders` and `value` fill the description's placeholder.
  void report(int32_t errorCode, int32_t buttonCode, UINT descriptionId, const wchar_t* placeholders = nullptr,
              const wchar_t* value = nullptr);

  uint32_t m_adminCheck = kNotRun;
  uint32_t m_diskCheck = kNotRun;
  uint32_t m_networkCheck = kNotRun;
  uint32_t m_updateRunningCheck = kNotRun;
  uint32_t m_restartPendingCheck = kNotRun;
  int32_t m_errorCode = 0;
  wchar_t m_description[1024] = L"";
  int32_t m_buttonCode = 0;
  CQvVORPLocale2 m_locale;
  std::shared_ptr<Norvel::PersSystemAPI> system_;
  HANDLE stop_ = nullptr;
};
