// The library's entry point: the deliverable's file logger records its loading and unloading.
// Everything it calls is linked at build time, so no library is loaded under the loader lock.
#include <windows.h>

#include "module_file_log.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  try {
    if (reason == DLL_PROCESS_ATTACH) {
      Norvel::attachModuleFileLog(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
      Norvel::detachModuleFileLog();
    }
  } catch (...) {
  }
  return TRUE;
}
