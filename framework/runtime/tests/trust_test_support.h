// Helpers of the signature and library tests: test data, temporary folders, the platform key.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/unique_handle.h"
#include "runtime/checked_path.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/temp_folder.h"

namespace trusttest {

// Folder of the test program, and its "trustdata" folder made by the build.
std::wstring programFolder();
std::wstring dataPath(const std::wstring& name);

using NorvelTest::TempFolder;
using NorvelTest::removeTree;

void writeTextFile(const std::wstring& path, const std::string& text);

// The rule that stands for the list signer's signature in tests (Wine's CryptQueryObject cannot
// read a script's embedded signature): the held file holds a "// SIG //" block, read through its
// handle as the real check reads it.
bool testListSigned(const Norvel::HeldFile& file);

// HKLM "Software\Quorva\Basalith" in the 32-bit view, made for one test and deleted after it.
class PlatformKey {
 public:
  PlatformKey();
  ~PlatformKey();
  void setString(const wchar_t* name, const std::wstring& value);
  void setMultiString(const wchar_t* name, const std::wstring& first);
  void setDword(const wchar_t* name, DWORD value);
  DWORD dword(const wchar_t* name, DWORD fallback);
 private:
  Norvel::UniqueHKey key_;
};

// Copies this program into `folder` (made when missing) and runs the copy there with a gtest
// filter and one environment variable set; the exit code, 0xdeadbeef when it did not run.
DWORD runCopyOfSelf(const std::wstring& folder, const std::wstring& filter, const wchar_t* variable,
                    const std::wstring& value);
// The value of an environment variable, empty when unset.
std::wstring environmentValue(const wchar_t* variable);

// HKLM "SOFTWARE\QUORVA\HOSTREL" "Install Dir" for one test (real HKLM: the signature check
// needs the machine's Root store), removed afterwards. `available` is false when it was in use.
class HostrelInstallDir {
 public:
  HostrelInstallDir();
  ~HostrelInstallDir();
  bool available() const { return available_; }
  void set(const std::wstring& folder);
  static std::wstring read();

 private:
  bool available_ = false;
};

// Records the log records written while it lives.
using NorvelTest::LogCapture;

}  // namespace trusttest
