// hold_provider_mutex MS [abandon | detach]
// Takes the protection providers' mutex "Global\ECBB0EC9-94B9-43b0-9EC6-FAEF9BDED1A0" (as a suite
// program that writes provider information would), sets the event
// "Local\HoldProviderMutexReady", keeps the mutex MS milliseconds, then releases it, or with
// "abandon" ends without releasing it. With "detach" it starts a second copy of itself that
// holds the mutex (no handles inherited) and returns once that copy holds it, so a caller that
// waits for this program knows the mutex is taken. Exit code 0, or 1 when the mutex could not
// be taken (or, with "detach", the copy did not take it within 10 s).
#include <windows.h>

#include <cwchar>
#include <string>

#include "base/unique_handle.h"

namespace {

const wchar_t kReadyEvent[] = L"Local\\HoldProviderMutexReady";

int detach(const wchar_t* holdMs) {
  Norvel::UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, kReadyEvent));
  if (!ready) return 1;
  ResetEvent(ready.get());
  wchar_t self[MAX_PATH] = L"";
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring commandLine = std::wstring(L"\"") + self + L"\" " + holdMs;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(self, &commandLine[0], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &startup,
                      &process)) {
    return 1;
  }
  Norvel::UniqueHandle thread(process.hThread), child(process.hProcess);
  return WaitForSingleObject(ready.get(), 10000) == WAIT_OBJECT_0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  if (argc > 2 && wcscmp(argv[2], L"detach") == 0) return detach(argv[1]);
  const DWORD holdMs = static_cast<DWORD>(wcstoul(argv[1], nullptr, 10));
  const bool abandon = argc > 2 && wcscmp(argv[2], L"abandon") == 0;
  Norvel::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, L"Global\\ECBB0EC9-94B9-43b0-9EC6-FAEF9BDED1A0"));
  if (!mutex) return 1;
  DWORD wait = WaitForSingleObject(mutex.get(), 10000);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return 1;
  Norvel::UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, kReadyEvent));
  if (ready) SetEvent(ready.get());
  Sleep(holdMs);
  if (abandon) ExitProcess(0);  // the mutex is abandoned
  ReleaseMutex(mutex.get());
  return 0;
}
