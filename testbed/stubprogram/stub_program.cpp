// Stand-in for the suite's programs that modules start (tests copy it under the program's
// name, for example "Launch.exe"): appends its command line, as one UTF-8 line, to the log that
// the environment variable NORVEL_STUB_LOG names (else "<its own path>.log"), then exits 0.
// When NORVEL_STUB_FOLDER_LOG names a file, its current folder goes there too, one line each.
#include <windows.h>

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

}  // namespace

int main() {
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
