// Test support of the logging tests: an HKLM sandbox, own folders under ProgramData, files.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace logtest {

// Redirects HKEY_LOCAL_MACHINE of this process to a fresh key of its own while alive.
class HklmSandbox {
 public:
  HklmSandbox();
  ~HklmSandbox();
  HklmSandbox(const HklmSandbox&) = delete;
  HklmSandbox& operator=(const HklmSandbox&) = delete;
  // Creates HKLM\path (in the sandbox) and sets a plain DWORD in it.
  void setDword(const std::wstring& path, const wchar_t* name, DWORD value);
  void createKey(const std::wstring& path);

 private:
  std::wstring path_;
  HKEY key_ = nullptr;
};

// A unique name for folders and groups of one test.
std::wstring uniqueName(const wchar_t* prefix);
std::wstring programDataFolder();
// ProgramData\Quorva\QVLOGS
std::wstring logsRoot();
// A new empty folder under the temp folder, removed with its content by the destructor.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};
// Removes a folder tree (no error when missing).
void removeTree(const std::wstring& path);

std::vector<unsigned char> readBytes(const std::wstring& path);
void writeBytes(const std::wstring& path, const std::vector<unsigned char>& bytes);
std::string readAnsi(const std::wstring& path);
void writeAnsi(const std::wstring& path, const std::string& text);
// A UTF-16 log file without its byte-order mark (empty when the mark is missing).
std::wstring readLogText(const std::wstring& path);

}  // namespace logtest
