#include "logging_test_support.h"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "base/wide_format.h"

namespace logtest {

namespace {
std::atomic<int> counter{0};
}

std::wstring uniqueName(const wchar_t* prefix) {
  return Tessel::formatWide(L"%s%lu_%d_%lu", prefix, GetCurrentProcessId(), ++counter, GetTickCount());
}

std::wstring programDataFolder() {
  PWSTR path = nullptr;
  std::wstring out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path))) out = path;
  CoTaskMemFree(path);
  return out;
}

std::wstring logsRoot() { return programDataFolder() + L"\\Quorva\\QVLOGS"; }


std::vector<unsigned char> readBytes(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::wstring& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string readAnsi(const std::wstring& path) {
  std::vector<unsigned char> bytes = readBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

void writeAnsi(const std::wstring& path, const std::string& text) {
  writeBytes(path, std::vector<unsigned char>(text.begin(), text.end()));
}

std::wstring readLogText(const std::wstring& path) {
  std::vector<unsigned char> bytes = readBytes(path);
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) return std::wstring();
  std::wstring text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return text;
}

}  // namespace logtest

namespace logtest {
namespace {

// Removes ProgramData\Quorva\QVLOGS and ProgramData\Quorva at the end when this program found
// them missing and they are empty again.
class LogFolderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    quorva_ = programDataFolder() + L"\\Quorva";
    hadQuorva_ = GetFileAttributesW(quorva_.c_str()) != INVALID_FILE_ATTRIBUTES;
    hadLogs_ = GetFileAttributesW(logsRoot().c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  void TearDown() override {
    if (!hadLogs_) RemoveDirectoryW(logsRoot().c_str());
    if (!hadQuorva_) RemoveDirectoryW(quorva_.c_str());
  }

 private:
  std::wstring quorva_;
  bool hadQuorva_ = true;
  bool hadLogs_ = true;
};

::testing::Environment* const logFolderEnvironment = ::testing::AddGlobalTestEnvironment(new LogFolderEnvironment);

}  // namespace
}  // namespace logtest
