// The code part of a resource library stand-in: the strings are in its resource script. The
// marking builds (RESOURCE_LIBRARY_MARKS_ITS_LOAD) leave "<their own path>.loaded" when their
// code runs, that is when a process loads them as code rather than maps them as data.
#include <windows.h>

#ifdef RESOURCE_LIBRARY_MARKS_ITS_LOAD
namespace {

void leaveMarker(HINSTANCE self) {
  wchar_t path[MAX_PATH + 8] = L"";
  DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  lstrcatW(path, L".loaded");
  HANDLE marker = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) leaveMarker(instance);
  return TRUE;
}
#else
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
