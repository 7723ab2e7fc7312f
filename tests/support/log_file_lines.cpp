#include "norvel_test/log_file_lines.h"

#include <windows.h>

#include "base/unique_handle.h"

namespace NorvelTest {

std::wstring utf16AfterMark(const std::vector<uint8_t>& bytes) {
  std::wstring text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) text.push_back(static_cast<wchar_t>(bytes[i] | bytes[i + 1] << 8));
  return text;
}

std::vector<std::wstring> logFileLines(const std::vector<uint8_t>& bytes, bool* complete) {
  const std::wstring text = utf16AfterMark(bytes);
  std::vector<std::wstring> lines;
  size_t start = 0;
  for (size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (complete != nullptr) *complete = start == text.size();
  return lines;
}

std::vector<uint8_t> fileBytes(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  Norvel::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
  if (!file) return bytes;
  uint8_t buffer[65536];
  DWORD read = 0;
  while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    bytes.insert(bytes.end(), buffer, buffer + read);
  }
  return bytes;
}

}  // namespace NorvelTest
