#include "base/file_api.h"

#include <aclapi.h>

namespace Norvel {

HANDLE FileAPI::createFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}

BOOL FileAPI::readFile(HANDLE file, void* buffer, DWORD size, DWORD* read) {
  return ReadFile(file, buffer, size, read, nullptr);
}

BOOL FileAPI::writeFile(HANDLE file, const void* data, DWORD size, DWORD* written) {
  return WriteFile(file, data, size, written, nullptr);
}

BOOL FileAPI::flushFileBuffers(HANDLE file) { return FlushFileBuffers(file); }

BOOL FileAPI::getFileSizeEx(HANDLE file, LARGE_INTEGER* size) { return GetFileSizeEx(file, size); }

BOOL FileAPI::getFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  return GetFileInformationByHandle(file, information);
}

BOOL FileAPI::replaceFile(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup, DWORD flags) {
  return ReplaceFileW(replaced, replacement, backup, flags, nullptr, nullptr);
}

BOOL FileAPI::moveFileEx(const wchar_t* existing, const wchar_t* newName, DWORD flags) {
  return MoveFileExW(existing, newName, flags);
}

BOOL FileAPI::deleteFile(const wchar_t* path) { return DeleteFileW(path); }

DWORD FileAPI::getFileAttributes(const wchar_t* path) { return GetFileAttributesW(path); }

BOOL FileAPI::getFileAttributesEx(const wchar_t* path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  return GetFileAttributesExW(path, GetFileExInfoStandard, data);
}

BOOL FileAPI::setFileAttributes(const wchar_t* path, DWORD attributes) { return SetFileAttributesW(path, attributes); }

BOOL FileAPI::createDirectory(const wchar_t* path, SECURITY_ATTRIBUTES* security) {
  return CreateDirectoryW(path, security);
}

DWORD FileAPI::getOwner(HANDLE file, std::vector<uint8_t>& sid) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD status = GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                                 &descriptor);
  if (status == ERROR_SUCCESS) {
    if (owner == nullptr || !IsValidSid(owner)) {
      status = ERROR_INVALID_SID;
    } else {
      const auto* bytes = static_cast<const uint8_t*>(owner);
      sid.assign(bytes, bytes + GetLengthSid(owner));
    }
  }
  if (descriptor != nullptr) LocalFree(descriptor);
  return status;
}

DWORD FileAPI::getLastError() { return GetLastError(); }

FileAPI& FileAPI::real() {
  static FileAPI api;
  return api;
}

}  // namespace Norvel
