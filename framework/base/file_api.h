// Seam over the file calls of the framework's file doors (the atomic replace, the log files):
// each operation passes its arguments to one Windows call and returns its result unchanged.
// Tests derive from it to fail a write, a flush or a replace, or to answer what Wine cannot
// show (owners, access lists, reparse points).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Norvel {

// What the doors ask of an open file, read with GetFileInformationByHandleEx (FileBasicInfo and
// FileStandardInfo). GetFileInformationByHandle would read the volume's serial number too, which
// none of them needs and which Wine asks of its mount manager at about a millisecond a call.
struct FileFacts {
  DWORD attributes = 0;
  DWORD links = 0;
  uint64_t size = 0;
  int64_t written = 0;  // last write time, 100 ns units
  int64_t changed = 0;  // change time (contents or metadata), 100 ns units
};
bool readFileFacts(HANDLE file, FileFacts* facts);
// The file's index on its volume (NtQueryInformationFile, FileInternalInformation).
bool readFileIndex(HANDLE file, uint64_t* index);

class FileAPI {
 public:
  virtual ~FileAPI() = default;

  // CreateFileW without security attributes or template.
  virtual HANDLE createFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
  virtual BOOL readFile(HANDLE file, void* buffer, DWORD size, DWORD* read);
  virtual BOOL writeFile(HANDLE file, const void* data, DWORD size, DWORD* written);
  virtual BOOL flushFileBuffers(HANDLE file);
  virtual BOOL getFileSizeEx(HANDLE file, LARGE_INTEGER* size);
  // readFileFacts.
  virtual BOOL getFileFacts(HANDLE file, FileFacts* facts);
  // ReplaceFileW without exclusions or merge-error flags beyond `flags`.
  virtual BOOL replaceFile(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup, DWORD flags);
  virtual BOOL moveFileEx(const wchar_t* existing, const wchar_t* newName, DWORD flags);
  virtual BOOL deleteFile(const wchar_t* path);
  virtual DWORD getFileAttributes(const wchar_t* path);
  virtual BOOL getFileAttributesEx(const wchar_t* path, WIN32_FILE_ATTRIBUTE_DATA* data);
  virtual BOOL setFileAttributes(const wchar_t* path, DWORD attributes);
  virtual BOOL createDirectory(const wchar_t* path, SECURITY_ATTRIBUTES* security);
  // The owner of an open file or folder (GetSecurityInfo with OWNER_SECURITY_INFORMATION) as the
  // bytes of its SID: ERROR_SUCCESS, or the error (a descriptor without owner: ERROR_INVALID_SID).
  virtual DWORD getOwner(HANDLE file, std::vector<uint8_t>& sid);
  virtual DWORD getLastError();

  // The real calls, shared by every user that needs no fake.
  static FileAPI& real();
};

}  // namespace Norvel
