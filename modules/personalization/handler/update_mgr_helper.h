// The small class over the suite's update manager that the system checks use: whether an update
// runs (its named event "Global\{834C46D9-6762-4FF9-8279-2C04C8B1162C}<update id>" exists) and
// its phase (HKLM "SOFTWARE\Quorva\UPDMGR\Update\pkg_<id>" "phase"), whether a restart of
// Windows is pending (HKLM "SOFTWARE\Quorva\Volatile\QWK" for "default", else
// "SOFTWARE\Quorva\Volatile\<id>", "IsRestartPending" 1), a reminder of the restart (the event
// set), and the cancel of an update through the updater's agent. Values that cannot be read
// count as no restart pending and phase 0.
#pragma once

#include <windows.h>

#include <cstdint>

class CQvUpdateMgr_Helper {
 public:
  explicit CQvUpdateMgr_Helper(const wchar_t* updateId = L"default");

  virtual HRESULT CancelUpdate();
  virtual HRESULT CancelUpdate2(uint32_t* sent);
  virtual HRESULT IsUpdateRunning(uint32_t* running);
  // The phase is left as it is unless an update runs.
  virtual HRESULT IsUpdateRunning2(uint32_t* running, uint32_t* phase);
  virtual HRESULT IsRestartPending(uint32_t* pending);
  virtual HRESULT RemindRestart();

 private:
  wchar_t updateId_[MAX_PATH] = L"";
};

// "AutoDownloadRunning" of HKLM "SOFTWARE\Quorva\Volatile\QWK" is a non-zero REG_DWORD.
bool IsAutoDownloadRunning();
