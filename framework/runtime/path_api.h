// Seam over the file system: each operation forwards to one Windows file call or to one of
// the file functions of runtime/file_utils.h. Tests derive from it to answer what the real
// file system can't show.
#pragma once

#include <windows.h>

#include <string>

namespace Norvel {

class PathAPI {
 public:
  virtual ~PathAPI() = default;

  virtual bool fileExists(const wchar_t* path);
  virtual bool directoryExists(const wchar_t* path);
  virtual bool isRegularFile(const wchar_t* path);
  virtual bool deleteFiles(const wchar_t* pattern, bool recursive);
  virtual bool createDirectoryPath(const wchar_t* path);
  virtual bool removeDirectoryTree(const wchar_t* path);
  virtual HANDLE createFile(const wchar_t* path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                            DWORD disposition, DWORD flags, HANDLE templateFile);
  virtual BOOL moveFile(const wchar_t* existing, const wchar_t* newName);
  virtual BOOL deleteFile(const wchar_t* path);
  virtual BOOL readDirectoryChanges(HANDLE directory, LPVOID buffer, DWORD length, BOOL watchSubtree,
                                    DWORD filter, LPDWORD returned, LPOVERLAPPED overlapped,
                                    LPOVERLAPPED_COMPLETION_ROUTINE completion);
  virtual wchar_t* findFileName(const wchar_t* path);
  virtual DWORD getLongPathName(const wchar_t* shortPath, wchar_t* buffer, DWORD size);
  virtual DWORD sleepEx(DWORD milliseconds, BOOL alertable);
  virtual BOOL cancelIoEx(HANDLE handle, LPOVERLAPPED overlapped);
  virtual BOOL closeHandle(HANDLE handle);
  virtual HANDLE findFirstFile(const wchar_t* pattern, WIN32_FIND_DATAW* data);
  virtual BOOL findNextFile(HANDLE handle, WIN32_FIND_DATAW* data);
  virtual BOOL findClose(HANDLE handle);
  virtual DWORD getLastError();
  virtual DWORD getFullPathName(const wchar_t* path, DWORD size, wchar_t* buffer, wchar_t** filePart);

  // Reads the whole file as text in the C runtime's default conversion (one byte, one
  // character, text mode). The text is as long as the file; characters that text mode
  // dropped (carriage returns) stay NUL at the end. False when the file can't be opened.
  virtual bool readFile(const std::wstring& path, std::wstring& text);
  // Replaces the file by the text (up to its first NUL) and one line end. False when the
  // file can't be opened or a character has no single-byte form in the default conversion.
  virtual bool writeFile(const std::wstring& path, const std::wstring& text);
};

}  // namespace Norvel
