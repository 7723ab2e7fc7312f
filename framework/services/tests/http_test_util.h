// Small helpers shared by the HTTP client tests.
#pragma once

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "services/http_ref_count.h"
#include "norvel_test/temp_folder.h"

namespace HttpTest {

// The whole body through ReadData.
inline std::string readAll(IQvHttpResponse* response) {
  std::string body;
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!response->ReadData(buffer, sizeof(buffer), &got) || got == 0) break;
    body.append(buffer, got);
  }
  return body;
}

// A folder of its own under the temp folder, removed with everything in it.
using NorvelTest::TempFolder;

inline std::string readFile(const std::wstring& path) {
  std::string data;
  Norvel::UniqueFileHandle f(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!f) return data;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(f.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) data.append(buffer, got);
  return data;
}

inline bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

inline void writeFile(const std::wstring& path, const std::string& data) {
  Norvel::UniqueFileHandle f(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  if (f) WriteFile(f.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
}


}  // namespace HttpTest
