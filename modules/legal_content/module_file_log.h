// The deliverable's one file logger, made when the library is attached to a process and given
// up when it is detached (the library's entry point calls these two). Both write one record:
// "PlanActions.dll loaded" and "PlanActions.dll unloaded", at level 1, so they reach the file
// only when the settings ask for level 0 or 1.
#pragma once

#include <windows.h>

#include "file_system_api.h"
#include "qv_file_log.h"

namespace Norvel {

void attachModuleFileLog(HMODULE self, FileSystemAPI& files = FileSystemAPI::system());
void detachModuleFileLog();
// The logger in the slot (null when none).
CQvFileLog* moduleFileLog();

}  // namespace Norvel
