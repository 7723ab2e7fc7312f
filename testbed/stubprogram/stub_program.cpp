// Stand-in for the suite's programs that modules start (tests copy it under the program's
// name, for example "Launch.exe"): appends its command line, as one UTF-8 line, to the log that
// the environment variable NORVEL_STUB_LOG names (else "<its own path>.log"), then exits 0.
// When NORVEL_STUB_FOLDER_LOG names a file, its current folder goes there too, one line each.
//
// A program name with a subkey of its own under HKLM
// "SOFTWARE\Quorva\QWK\TestStandIns\StubProgram" (for example "Uninst.exe") first writes that
// subkey's "Text" (REG_SZ, as ANSI bytes) into the file named by its argument number
// "FileArgument" (REG_DWORD, 1 for the first argument), as the program it stands for writes its
// result file.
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

// The scripted result file of a program of this name, if any.
void writeScriptedFile() {
  wchar_t own[MAX_PATH] = L"";
  DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const wchar_t* name = wcsrchr(own, L'\\');
  name = name != nullptr ? name + 1 : own;
  const std::wstring key = std::wstring(L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\StubProgram\\") + name;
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
  writeScriptedFile();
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
  return appendLine(log, GetCommandLineW()) ? 0 : 1;
}
