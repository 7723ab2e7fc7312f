// Small readers of the switches a partner (the OEM that ships the suite) and the suite's own
// settings set for the home page. Each reads the registry on every call and keeps nothing.
#pragma once

#include <cstdint>
#include <string>

// HKLM "software\quorva\qwk\appinfo\substitute\queryparams" "EulaState" is "1" (any case).
bool IsEulaAccepted();
// HKLM "Software\Quorva\Allymark\OemInfo\EAInfo" "PType" begins with the character 2.
bool IsOemPType2();// Whether the partner's "misc" "FlexSkuPackages" lists the active package, and the test of a
// package list, are the provisioning helper's (suite/qv_provisioning_helper.h).


// The partner's welcome box: whether it is asked for ("ShowKXWelcome" 1 of the customisation,
// unless the UI host is on or the awareness tour applies), whether it was shown already (HKLM
// "SOFTWARE\Quorva\QWK" "KXWelcomeShown" a REG_DWORD 1), and on which reboot and day.
// The process keeps one, read on its first use.
class RZUWelcomeInforviz {
 public:
  // The process-wide object, made by the first caller.
  static RZUWelcomeInforviz& GetInstance();

  // Reads the flags (a failure is recorded; what was read so far stays).
  RZUWelcomeInforviz();
  RZUWelcomeInforviz(const RZUWelcomeInforviz&) = delete;
  RZUWelcomeInforviz& operator=(const RZUWelcomeInforviz&) = delete;

  // 0, 50 without a partner customisation, or the status of opening the suite's key.
  long Init();
  // Asked for and not shown yet.
  bool IsWelcomeDue() const { return m_bShowWelcome && !m_bWelcomeShown; }

  int32_t m_bShowWelcome = 0;
  int32_t m_bWelcomeShown = 0;
  int32_t m_nShowOnNthReboot = -1;
  int32_t m_nShowOnNthDay = -1;
  int32_t m_bInitialized = 0;
};
