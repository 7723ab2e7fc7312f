// The default-security-app ("DSA") decisions of the module: whether the antivirus component is
// installed, whether the platform offers the feature, whether the product already is the default
// app, whether Windows setup still runs (factory mode), and the request itself, which starts the
// suite's sync program with "/requestdsa" (launch_qv_sync.h). Every check fails closed: an unreadable value never
// lets a request through.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/dll_api.h"
#include "runtime/program_starter.h"

namespace Norvel {

// "TQJ" (any case) is in the suite's application list.
bool isAppInstalled();
// HKLM "SOFTWARE\Quorva\QWK" "IsWindowsDSAEnabled" is the DWORD 1.
bool IsWindowsDSAEnabled();
// The product is the default app: true also while the feature is off; false when "TQJ" is
// missing or "disabled_after_uac" is the DWORD 1 or 3.
bool AreWeDSA();
// Starts "QvSync.exe /requestdsa" through `starter` when "TQJ" is installed, the feature is on
// and setup is done.
bool RequestDSA(ProgramStarter& starter);

class CFactoryMode {
 public:
  // `dll` looks up kernel32's "OOBEComplete" (null: the real calls).
  explicit CFactoryMode(std::shared_ptr<DllAPI> dll = nullptr);
  // True while Windows setup is not complete: OOBEComplete's answer, a failing OOBEComplete, or
  // without that export HKLM "SOFTWARE\Microsoft\Windows\CurrentVersion\Setup\State"
  // "ImageState" other than "IMAGE_STATE_COMPLETE" (any case; unreadable counts as not complete).
  bool IsInFactoryMode();

 private:
  std::shared_ptr<DllAPI> dll_;
};

}  // namespace Norvel
