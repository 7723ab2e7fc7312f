// A fresh folder under the temporary folder, removed with everything in it at the end.
#pragma once

#include <string>
#include <vector>

namespace NorvelTest {

class TempFolder {
 public:
  explicit TempFolder(const std::wstring& prefix = L"nvtest");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::wstring& path() const { return path_; }
  std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }
  std::wstring operator/(const std::wstring& name) const { return file(name); }
  // The names directly in the folder (without "." and ".."), in the order the system lists them.
  std::vector<std::wstring> names() const;

 private:
  std::wstring path_;
};

// Removes a folder and everything below it (read-only files included), or a single file.
bool removeTree(const std::wstring& path);

}  // namespace NorvelTest
