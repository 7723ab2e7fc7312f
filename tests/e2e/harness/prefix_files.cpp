/*
 * Puts files at their paths for one case and undoes it in the destructor. place() first makes the
 * folders on the way, then picks the bytes to write, then saves what was at the path, and changes
 * the file last. The two lists it fills, files_ and madeFolders_, are all the destructor works
 * from, so a place() that fails halfway is still undone as far as it got.
 */
#include "prefix_files.h"

#include <windows.h>

#include "base/unique_handle.h"
#include "norvel_test/stand_ins.h"

namespace E2E {

namespace {

bool readFile(const std::wstring& path, std::string* bytes) {
  Norvel::UniqueFileHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  bytes->clear();
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) bytes->append(buffer, read);
  return true;
}

bool writeFile(const std::wstring& path, const std::string& bytes) {
  Norvel::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  return file && WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

}  // namespace

bool PrefixFiles::place(const PrefixFile& file, std::wstring* error) {
  // Every missing folder on the way is made here and goes again at the end.
  for (size_t end = file.path.find(L'\\', 3); end != std::wstring::npos; end = file.path.find(L'\\', end + 1)) {
    // The search starts at index 3, behind the root's backslash: C:\A\b.txt gives the one folder
    // C:\A, and the file name itself is left alone.
    std::wstring folder = file.path.substr(0, end);
    if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
      if (!CreateDirectoryW(folder.c_str(), nullptr)) {
        *error = L"cannot make the folder " + folder + L": error " + std::to_wstring(GetLastError());
        return false;
      }
      madeFolders_.push_back(folder);
    }
  }
  std::string bytes = file.bytes;
  if (!file.standIn.empty() && !readFile(NorvelTest::standInPath(file.standIn), &bytes)) {
    *error = L"cannot read the stand-in " + NorvelTest::standInPath(file.standIn);
    return false;
  }
  const std::wstring program = NorvelTest::testProgramFolder() + L"\\" + file.testProgram;
  if (!file.testProgram.empty() && !readFile(program, &bytes)) {
    *error = L"cannot read " + program;
    return false;
  }
  Saved saved{file.path};
  saved.existed = readFile(file.path, &saved.bytes);
  // Saved before the file is touched, so that a failed delete or write below is undone too.
  files_.push_back(std::move(saved));
  if (file.absent) {
    if (files_.back().existed && !DeleteFileW(file.path.c_str())) {
      *error = L"cannot remove " + file.path + L": error " + std::to_wstring(GetLastError());
      return false;
    }
    return true;
  }
  if (!writeFile(file.path, bytes)) {
    *error = L"cannot write " + file.path + L": error " + std::to_wstring(GetLastError());
    return false;
  }
  return true;
}

PrefixFiles::~PrefixFiles() {
  // Backwards, so that a path placed twice ends with its oldest bytes.
  for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
    if (it->existed) {
      writeFile(it->path, it->bytes);
    } else {
      DeleteFileW(it->path.c_str());
    }
  }
  for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) RemoveDirectoryW(it->c_str());
}

}  // namespace E2E
