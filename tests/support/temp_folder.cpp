/*
 * Gives a test its own directory under the system temp path and deletes it with its contents on
 * destruction. Construction and destruction both use removeTree, which works depth first because
 * Windows removes only empty directories.
 */
#include "norvel_test/temp_folder.h"

#include <windows.h>

#include <atomic>

#include "runtime/file_utils.h"

namespace NorvelTest {

TempFolder::TempFolder(const std::wstring& prefix) {
  static std::atomic<unsigned> counter{0};
  std::wstring temp(MAX_PATH + 1, L'\0');
  DWORD length = GetTempPathW(static_cast<DWORD>(temp.size()), &temp[0]);
  // Zero or a length above 261 means failure; the empty string then makes path_ relative to the
  // current directory.
  temp.resize(length <= temp.size() ? length : 0);
  path_ = Norvel::formatString(L"%s%s_%lu_%llu_%u", temp.c_str(), prefix.c_str(), GetCurrentProcessId(),
                               static_cast<unsigned long long>(GetTickCount64()), counter++);
  removeTree(path_);
  CreateDirectoryW(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() { removeTree(path_); }

std::vector<std::wstring> TempFolder::names() const {
  std::vector<std::wstring> found;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path_ + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return found;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") found.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

bool removeTree(const std::wstring& path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      // Read-only files can't be deleted, so attributes are cleared first; data still holds the
      // old ones for the directory test.
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        removeTree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &data));
    // An open search handle would block the directory's removal below.
    FindClose(find);
  }
  if (RemoveDirectoryW(path.c_str())) return true;
  // Handles a path naming a plain file; one already absent counts as success.
  return DeleteFileW(path.c_str()) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}

}  // namespace NorvelTest
