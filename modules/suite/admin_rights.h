// The shell's administrator test (shell32.dll from the system folder, export ordinal 680).
#pragma once

#include <windows.h>

namespace Norvel {

// FALSE when the library or the export is missing.
BOOL ShellIsUserAnAdmin();

}  // namespace Norvel
