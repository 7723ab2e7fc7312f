// The start of the suite's sync program, "QvSync.exe" of the product install folder, which makes
// the default-security-app request to the security center.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/program_starter.h"

namespace Norvel {

// What the start of the sync program in `folder` (the product install folder, its trailing
// backslash kept) with the one argument `parameter` asks of the starter: the program of that
// folder only, shown normally, not waited for.
StartOptions qvSyncStartOptions(const std::wstring& folder, const std::wstring& parameter);

// Starts the product install folder's "QvSync.exe" with the one argument `parameter` through
// `starter` (which holds the file, checks its trust and refuses a program outside the folder):
// 0 when started; the utility library's or the folder's code; else the starter's Win32 error.
uint32_t RunQvSyncExe(const std::wstring& parameter, ProgramStarter& starter);

}  // namespace Norvel
