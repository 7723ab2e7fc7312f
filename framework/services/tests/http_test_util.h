// Small helpers shared by the HTTP client tests.
#pragma once

#include <windows.h>

#include <string>

#include "services/http_ref_count.h"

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
class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    m_path = std::wstring(base) + L"nv_http_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
             std::to_wstring(GetTickCount64());
    CreateDirectoryW(m_path.c_str(), nullptr);
  }
  ~TempFolder() {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((m_path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((m_path + L"\\" + data.cFileName).c_str());
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
    RemoveDirectoryW(m_path.c_str());
  }
  std::wstring file(const std::wstring& name) const { return m_path + L"\\" + name; }
  const std::wstring& path() const { return m_path; }

 private:
  std::wstring m_path;
};

inline std::string readFile(const std::wstring& path) {
  std::string data;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return data;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(f, buffer, sizeof(buffer), &got, nullptr) && got > 0) data.append(buffer, got);
  CloseHandle(f);
  return data;
}

inline bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace HttpTest
