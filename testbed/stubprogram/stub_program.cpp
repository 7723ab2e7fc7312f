// Stand-in for the suite's programs that modules start (tests copy it under the program's
// name, for example "Launch.exe"): appends its command line, as one UTF-8 line, to the log that
// the environment variable NORVEL_STUB_LOG names (else "<its own path>.log"), then exits 0.
// When NORVEL_STUB_FOLDER_LOG names a file, its current folder goes there too, one line each.
// When NORVEL_STUB_IMAGE_LOG names a file, one line goes there telling which copy runs: "signed"
// when the image it was started from carries a certificate table (as mapped in memory, so it is
// the file the process was made from, whatever lies under that name by now), else "unsigned".
// With "--stay" as its only argument it stays until it is ended (a running program of the suite);
// with "--service" it is a service of its own process for the service manager (a service of the
// suite, installed by a test with this command line), running until it is stopped, and logs
// nothing.
//
// A program name with a subkey of its own under HKLM
// "SOFTWARE\Quorva\QWK\TestStandIns\StubProgram" (for example "Uninst.exe") first writes that
// subkey's "Text" (REG_SZ, as ANSI bytes) into the file named by its argument number
// "FileArgument" (REG_DWORD, 1 for the first argument), as the program it stands for writes its
// result file; with "StayMs" (REG_DWORD) there, it then runs that long before it ends (a program
// that takes its time).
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

// Whether the program's own image, as mapped, has a certificate table.
bool runsSignedImage() {
  auto base = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return nt->OptionalHeader.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_SECURITY &&
         nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY].Size != 0;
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

// The subkey of this program's name under the stand-ins' key.
std::wstring scriptKey() {
  wchar_t own[MAX_PATH] = L"";
  DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  const wchar_t* name = wcsrchr(own, L'\\');
  name = name != nullptr ? name + 1 : own;
  return std::wstring(L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\StubProgram\\") + name;
}

// The scripted time this program runs, if any.
void stayScripted() {
  DWORD stayMs = 0;
  DWORD size = sizeof(stayMs);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, scriptKey().c_str(), L"StayMs", RRF_RT_REG_DWORD, nullptr, &stayMs, &size) ==
      ERROR_SUCCESS) {
    Sleep(stayMs);
  }
}

// The scripted result file of a program of this name, if any.
void writeScriptedFile() {
  const std::wstring key = scriptKey();
  if (key.empty()) return;
  DWORD argument = 0;
  DWORD size = sizeof(argument);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"FileArgument", RRF_RT_REG_DWORD, nullptr, &argument, &size) !=
      ERROR_SUCCESS) {
    return;
  }
  wchar_t text[4096] = L"";
  size = sizeof(text);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Text", RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) {
    return;
  }
  int count = 0;
  Norvel::UniqueLocalMem<wchar_t*> arguments(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!arguments || argument == 0 || static_cast<int>(argument) >= count) return;
  int bytes = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return;
  std::string content(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, &content[0], bytes, nullptr, nullptr);
  content.pop_back();
  Norvel::UniqueFileHandle file(CreateFileW(arguments.get()[argument], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (file) WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
}

}  // namespace

int main() {
  const std::wstring argument = onlyArgument();
  if (argument == L"--service") return runService();
  writeScriptedFile();
  stayScripted();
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
  wchar_t imageLog[MAX_PATH] = L"";
  length = GetEnvironmentVariableW(L"NORVEL_STUB_IMAGE_LOG", imageLog, MAX_PATH);
  if (length > 0 && length < MAX_PATH && !appendLine(imageLog, runsSignedImage() ? L"signed" : L"unsigned")) return 1;
  const bool logged = appendLine(log, GetCommandLineW());
  if (argument == L"--stay") Sleep(INFINITE);
  return logged ? 0 : 1;
}
