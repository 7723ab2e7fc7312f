#include "runtime/path_api.h"

#include <share.h>
#include <shlwapi.h>

#include <cstdio>

#include "base/unique_handle.h"
#include "runtime/file_utils.h"

namespace Norvel {

bool PathAPI::fileExists(const wchar_t* path) { return Norvel::fileExists(path); }
bool PathAPI::directoryExists(const wchar_t* path) { return Norvel::directoryExists(path); }
bool PathAPI::isRegularFile(const wchar_t* path) { return Norvel::isRegularFile(path); }
bool PathAPI::deleteFiles(const wchar_t* pattern, bool recursive) { return Norvel::deleteFiles(pattern, recursive); }
bool PathAPI::createDirectoryPath(const wchar_t* path) { return Norvel::createDirectoryPath(path); }
bool PathAPI::removeDirectoryTree(const wchar_t* path) { return Norvel::removeDirectoryTree(path); }

HANDLE PathAPI::createFile(const wchar_t* path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                           DWORD disposition, DWORD flags, HANDLE templateFile) {
  return CreateFileW(path, access, share, security, disposition, flags, templateFile);
}
BOOL PathAPI::moveFile(const wchar_t* existing, const wchar_t* newName) { return MoveFileW(existing, newName); }
BOOL PathAPI::deleteFile(const wchar_t* path) { return DeleteFileW(path); }
BOOL PathAPI::readDirectoryChanges(HANDLE directory, LPVOID buffer, DWORD length, BOOL watchSubtree, DWORD filter,
                                   LPDWORD returned, LPOVERLAPPED overlapped,
                                   LPOVERLAPPED_COMPLETION_ROUTINE completion) {
  return ReadDirectoryChangesW(directory, buffer, length, watchSubtree, filter, returned, overlapped, completion);
}
wchar_t* PathAPI::findFileName(const wchar_t* path) { return PathFindFileNameW(path); }
DWORD PathAPI::getLongPathName(const wchar_t* shortPath, wchar_t* buffer, DWORD size) {
  return GetLongPathNameW(shortPath, buffer, size);
}
DWORD PathAPI::sleepEx(DWORD milliseconds, BOOL alertable) { return SleepEx(milliseconds, alertable); }
BOOL PathAPI::cancelIoEx(HANDLE handle, LPOVERLAPPED overlapped) { return CancelIoEx(handle, overlapped); }
BOOL PathAPI::closeHandle(HANDLE handle) { return CloseHandle(handle); }
HANDLE PathAPI::findFirstFile(const wchar_t* pattern, WIN32_FIND_DATAW* data) { return FindFirstFileW(pattern, data); }
BOOL PathAPI::findNextFile(HANDLE handle, WIN32_FIND_DATAW* data) { return FindNextFileW(handle, data); }
BOOL PathAPI::findClose(HANDLE handle) { return FindClose(handle); }
DWORD PathAPI::getLastError() { return GetLastError(); }
DWORD PathAPI::getFullPathName(const wchar_t* path, DWORD size, wchar_t* buffer, wchar_t** filePart) {
  return GetFullPathNameW(path, size, buffer, filePart);
}

bool PathAPI::readFile(const std::wstring& path, std::wstring& text) {
  UniqueStdioFile file(_wfsopen(path.c_str(), L"r", _SH_DENYNO));
  if (!file) return false;
  if (fseek(file.get(), 0, SEEK_END) != 0) return false;
  long size = ftell(file.get());
  if (size < 0) return false;
  fseek(file.get(), 0, SEEK_SET);
  std::string bytes(static_cast<size_t>(size), '\0');
  size_t got = size > 0 ? fread(&bytes[0], 1, bytes.size(), file.get()) : 0;
  text.assign(static_cast<size_t>(size), L'\0');
  for (size_t i = 0; i < got; ++i) text[i] = static_cast<unsigned char>(bytes[i]);
  return true;
}

bool PathAPI::writeFile(const std::wstring& path, const std::wstring& text) {
  std::string bytes;
  for (wchar_t c : text) {
    if (c == L'\0') break;
    if (static_cast<unsigned>(c) > 0xFF) return false;  // no single-byte form: nothing is written
    bytes.push_back(static_cast<char>(c));
  }
  UniqueStdioFile file(_wfsopen(path.c_str(), L"w", _SH_DENYNO));
  if (!file) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  ok = fputc('\n', file.get()) != EOF && ok;
  ok = fflush(file.get()) == 0 && ok;
  return ok;
}

}  // namespace Norvel
