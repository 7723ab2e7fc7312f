#include "base/file_api.h"

#include <aclapi.h>
#include <winternl.h>

namespace Norvel {

bool readFileFacts(HANDLE file, FileFacts* facts) {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof(basic)) ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof(standard))) {
    return false;
  }
  facts->attributes = basic.FileAttributes;
  facts->links = standard.NumberOfLinks;
  facts->size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
  facts->written = basic.LastWriteTime.QuadPart;
  facts->changed = basic.ChangeTime.QuadPart;
  return true;
}

bool readFileIndex(HANDLE file, uint64_t* index) {
  using QueryFn = NTSTATUS(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, FILE_INFORMATION_CLASS);
  static const QueryFn query =
      reinterpret_cast<QueryFn>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile"));
  if (!query) return false;
  IO_STATUS_BLOCK status{};
  FILE_INTERNAL_INFORMATION information{};
  if (query(file, &status, &information, sizeof(information), FileInternalInformation) < 0) return false;
  *index = static_cast<uint64_t>(information.IndexNumber.QuadPart);
  return true;
}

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

BOOL FileAPI::getFileFacts(HANDLE file, FileFacts* facts) { return readFileFacts(file, facts) ? TRUE : FALSE; }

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
