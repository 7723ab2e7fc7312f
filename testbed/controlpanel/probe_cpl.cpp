// A control-panel library that tells that it was loaded: "<its own path>.loaded" is made when a
// process loads it. Its applet answers 0 to every message, so initialisation fails and the
// control panel shows nothing.
#include <windows.h>

#include "base/unique_handle.h"

namespace {

void leaveMarker(HINSTANCE self) {
  wchar_t path[MAX_PATH + 8] = L"";
  DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  lstrcatW(path, L".loaded");
  Norvel::UniqueFileHandle marker(
      CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) leaveMarker(instance);
  return TRUE;
}

extern "C" LONG APIENTRY CPlApplet(HWND, UINT, LPARAM, LPARAM) { return 0; }
