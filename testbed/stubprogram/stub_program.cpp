// Stand-in for the suite's programs that modules start (tests copy it under the program's
// name, for example "Launch.exe"): appends its command line, as one UTF-8 line, to the log that
// the environment variable NORVEL_STUB_LOG names (else "<its own path>.log"), then exits 0.
// When NORVEL_STUB_FOLDER_LOG names a file, its current folder goes there too, one line each.
// With "--stay" as its only argument it stays until it is ended (a running program of the suite);
// with "--service" it is a service of its own process for the service manager (a service of the
// suite, installed by a test with this command line), running until it is stopped, and logs
// nothing.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "base/unique_handle.h"

namespace {

// Appends `text` as one UTF-8 line to the file at `path`.
bool appendLine(const wchar_t* path, const wchar_t* text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  std::string line(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &line[0], bytes, nullptr, nullptr);
  line.back() = '\n';
  Norvel::UniqueFileHandle file(CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  return WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) != FALSE;
}

SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;

void report(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  SetServiceStatus(g_status, &status);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
  if (code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN) {
    report(SERVICE_STOP_PENDING);
    SetEvent(g_stop);
  }
  return NO_ERROR;
}

void WINAPI serviceMain(DWORD, wchar_t**) {
  g_status = RegisterServiceCtrlHandlerExW(L"", control, nullptr);
  if (g_status == nullptr) return;
  report(SERVICE_RUNNING);
  WaitForSingleObject(g_stop, INFINITE);
  report(SERVICE_STOPPED);
}

int runService() {
  Norvel::UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  g_stop = stop.get();
  wchar_t name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}

// The program's only argument.
std::wstring onlyArgument() {
  int count = 0;
  Norvel::UniqueLocalMem<wchar_t*> arguments(CommandLineToArgvW(GetCommandLineW(), &count));
  return arguments && count == 2 ? std::wstring(arguments.get()[1]) : std::wstring();
}

}  // namespace

int main() {
  const std::wstring argument = onlyArgument();
  if (argument == L"--service") return runService();
  wchar_t log[MAX_PATH] = L"";
  DWORD length = GetEnvironmentVariableW(L"NORVEL_STUB_LOG", log, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    DWORD own = GetModuleFileNameW(nullptr, log, MAX_PATH - 4);
    if (own == 0 || own >= MAX_PATH - 4) return 1;
    wcscat_s(log, L".log");
  }
  wchar_t folderLog[MAX_PATH] = L"";
  length = GetEnvironmentVariableW(L"NORVEL_STUB_FOLDER_LOG", folderLog, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    wchar_t folder[MAX_PATH] = L"";
    DWORD chars = GetCurrentDirectoryW(MAX_PATH, folder);
    if (chars == 0 || chars >= MAX_PATH || !appendLine(folderLog, folder)) return 1;
  }
  const bool logged = appendLine(log, GetCommandLineW());
  if (argument == L"--stay") Sleep(INFINITE);
  return logged ? 0 : 1;
}
