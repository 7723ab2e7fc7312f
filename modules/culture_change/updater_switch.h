// Hands an applied culture to the suite's updater utility, which switches its installed
// content to it: "<Install Dir>\qvupdutl.exe" /switchculture default <culture>, started through
// the framework's program starter (the utility and its folder: suite/updater_path.h).
#pragma once

#include <string>

#include "runtime/program_starter.h"
#include "suite/updater_path.h"

namespace Norvel {

// What the start of the updater for `culture` asks of the starter: the program in the
// updater's folder (given without a trailing backslash), only from that folder, and the
// arguments "/switchculture", "default" and the culture, each one argument whatever its text.
StartOptions updaterStartOptions(const std::wstring& folder, const std::wstring& culture);

// Starts the updater utility for `culture` without waiting for it, when its folder is known
// (HKLM, a plain string); the starter refuses a program outside that folder, one it cannot hold
// or one that fails the trust check. Every failure is only logged.
void setUpdateMgrInstallSnapshot(const std::wstring& culture, ProgramStarter& starter);

}  // namespace Norvel
