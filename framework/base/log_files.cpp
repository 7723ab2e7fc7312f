/*
 * Decides which folders and files a logger may use below a shared root, and opens them. A logger
 * first readies its folder with prepareFolder, asks settingsFile whether its stored index may be
 * read, lets nextFile choose the file for that index and opens it with openFile. The functions
 * share no state; system access goes mostly through the FileAPI passed in, and results are system
 * error codes or small value types.
 */
#include "base/log_files.h"

#include <sddl.h>

#include <cwctype>

#include "base/suite_accounts.h"

namespace Norvel {
namespace LogFiles {

namespace {

bool isFolder(DWORD attributes) {
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so it must be ruled out
  // first.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A level of the log path that exists: a folder, no reparse point, a trusted owner. The owner is
// read from the level itself, opened without following a link.
uint32_t checkLevel(const std::wstring& level, FileAPI& files) {
  const DWORD attributes = files.getFileAttributes(level.c_str());
  if (!isFolder(attributes)) return ERROR_CANNOT_MAKE;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return ERROR_ACCESS_DENIED;
  // FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened at all, and READ_CONTROL is needed
  // to read its owner.
  UniqueFileHandle handle(files.createFile(level.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
  if (!handle) return ERROR_ACCESS_DENIED;
  std::vector<uint8_t> owner;
  if (files.getOwner(handle.get(), owner) != ERROR_SUCCESS || !isSuiteAccount(owner)) return ERROR_ACCESS_DENIED;
  return 0;
}

// The levels of a full path from its first one below the drive: "C:\a", "C:\a\b", ...
std::vector<std::wstring> levelsOf(const std::wstring& path) {
  std::vector<std::wstring> levels;
  // "C:\a\b" starts at 3, past the drive, and gives "C:\a" and "C:\a\b". Any other path that is
  // not a share starts at 0.
  size_t start = path.size() >= 3 && path[1] == L':' && path[2] == L'\\' ? 3 : 0;
  if (path.compare(0, 2, L"\\\\") == 0) {
    // A share: its server and share name are one level.
    size_t share = path.find(L'\\', 2);
    // For "\\srv\share\x" the backslash after the share name is at 11, so the first level is
    // "\\srv\share" and the search goes on at 12.
    start = share == std::wstring::npos ? path.size() : path.find(L'\\', share + 1);
    if (start == std::wstring::npos) start = path.size();
    levels.push_back(path.substr(0, start));
    ++start;
  }
  for (size_t slash = path.find(L'\\', start); start < path.size(); slash = path.find(L'\\', start)) {
    const size_t end = slash == std::wstring::npos ? path.size() : slash;
    // Doubled backslashes give no empty level, and one at the end of the path does not repeat the
    // last level.
    if (end > start) levels.push_back(path.substr(0, end));
    if (slash == std::wstring::npos) break;
    start = slash + 1;
  }
  return levels;
}

bool sameNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  }
  return true;
}

}  // namespace

std::wstring folderSecurityDescriptor(const std::wstring& userSid) {
  // Protected: nothing inherited from the shared folder above (where every user may write).
  std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  // OICI hands each entry on to the files and folders made inside. An empty SID adds no entry,
  // which leaves full control to SYSTEM and Administrators alone.
  if (!userSid.empty()) sddl += L"(A;OICI;FA;;;" + userSid + L")";
  sddl += L"(A;OICI;0x1200a9;;;BU)";  // read, list and traverse
  return sddl;
}

uint32_t prepareFolder(const std::wstring& root, const std::wstring& folder, FileAPI& files) {
  // The backslash test keeps a mere name prefix out: with root "C:\L", the folder "C:\Log" has an
  // "o" at index 4 and is refused.
  if (root.empty() || folder.size() <= root.size() || folder[root.size()] != L'\\' ||
      !sameNoCase(folder.substr(0, root.size()), root)) {
    return ERROR_INVALID_PARAMETER;
  }
  const std::vector<std::wstring> levels = levelsOf(folder);
  UniqueLocalMem<void> descriptor;
  SECURITY_ATTRIBUTES security{sizeof(security), nullptr, FALSE};
  for (const std::wstring& level : levels) {
    // Each level is a prefix of `folder`, so its length alone places it. With root "C:\P\L" (6
    // characters), "C:\P" is above it, "C:\P\L" is checked but not below, and "C:\P\L\a" is both
    // checked and below.
    const bool belowRoot = level.size() > root.size();
    const bool checked = level.size() >= root.size();  // the root and what lies below it
    DWORD attributes = files.getFileAttributes(level.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      SECURITY_ATTRIBUTES* given = nullptr;
      if (belowRoot) {
        // The descriptor is converted once, for the first missing level below the root, and reused
        // for the deeper ones.
        if (!descriptor && !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                               folderSecurityDescriptor(Norvel::processUserSid()).c_str(), SDDL_REVISION_1,
                               reinterpret_cast<PSECURITY_DESCRIPTOR*>(descriptor.put()), nullptr)) {
          return ERROR_ACCESS_DENIED;  // never a folder of ours with the open access of the root
        }
        security.lpSecurityDescriptor = descriptor.get();
        given = &security;
      }
      // Another process may make the level between the two calls. That is no failure: the
      // attributes are read again and the level goes through the same checks as one that was there
      // before.
      if (!files.createDirectory(level.c_str(), given) && files.getLastError() != ERROR_ALREADY_EXISTS) {
        return ERROR_CANNOT_MAKE;
      }
      attributes = files.getFileAttributes(level.c_str());
    }
    // A file where a folder is needed stays where it is.
    if (!isFolder(attributes)) return ERROR_CANNOT_MAKE;
    if (checked) {
      const uint32_t status = checkLevel(level, files);
      if (status != 0) return status;
    }
  }
  return 0;
}

uint32_t readyUtf16File(HANDLE file, bool fresh) {
  if (fresh) {
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(file)) {
      return GetLastError();
    }
    static const BYTE kByteOrderMark[2] = {0xFF, 0xFE};
    DWORD written = 0;
    // The write leaves the file pointer behind the mark, where the first record goes.
    if (!WriteFile(file, kByteOrderMark, sizeof(kByteOrderMark), &written, nullptr)) return GetLastError();
  } else if (SetFilePointer(file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
    return GetLastError();
  }
  return 0;
}

uint32_t openFile(const std::wstring& path, bool fresh, FileAPI& files, UniqueFileHandle& file) {
  // The link itself is opened, never what it points to, and checked before anything is written.
  UniqueFileHandle handle(files.createFile(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE | FILE_FLAG_OPEN_REPARSE_POINT));
  if (!handle) return files.getLastError();
  // OPEN_ALWAYS succeeds either way and reports an existing file only through the last error, so
  // this must be read before another call changes it.
  const bool created = files.getLastError() != ERROR_ALREADY_EXISTS;
  FileFacts facts;
  if (!files.getFileFacts(handle.get(), &facts)) return files.getLastError();
  if ((facts.attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) || facts.links > 1) {
    return ERROR_ACCESS_DENIED;
  }
  // Emptied only now, after the checks: a refused file keeps what it holds.
  const uint32_t result = readyUtf16File(handle.get(), fresh || created);
  if (result != 0) return result;
  file = std::move(handle);
  return 0;
}

NextFile nextFile(uint32_t storedIndex, uint32_t maxEntries, uint32_t maxSize,
                  const std::function<std::wstring(uint32_t)>& pathOf, FileAPI& files) {
  // With 3 entries, a stored 3 restarts at 0. Past this test storedIndex + 1 cannot overflow, as
  // the index is below maxEntries.
  if (storedIndex >= maxEntries) return NextFile{0, true, true};
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // The index stays as stored here, so there is nothing to write back.
  if (!files.getFileAttributesEx(pathOf(storedIndex).c_str(), &data)) return NextFile{storedIndex, true, false};
  const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // With a limit of 1000 bytes, a file of 999 is continued and one of 1000 is full. With 3
  // entries, a full file 1 leads to 2 and a full file 2 to 0.
  if (size < maxSize) return NextFile{storedIndex, false, false};
  return NextFile{storedIndex + 1 >= maxEntries ? 0 : storedIndex + 1, true, true};
}

SettingsFile settingsFile(const std::wstring& path, FileAPI& files) {
  if (files.getFileAttributes(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = files.getLastError();
    // Only these two errors prove that nothing is there. Any other, such as denied access, gives
    // Refused, because Absent would allow the logger to make the file.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? SettingsFile::Absent
                                                                          : SettingsFile::Refused;
  }
  UniqueFileHandle handle(files.createFile(path.c_str(), GENERIC_READ | READ_CONTROL,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                           FILE_FLAG_OPEN_REPARSE_POINT));
  if (!handle) return SettingsFile::Refused;
  FileFacts facts;
  if (!files.getFileFacts(handle.get(), &facts) ||
      (facts.attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) || facts.links > 1) {
    return SettingsFile::Refused;
  }
  std::vector<uint8_t> owner;
  if (files.getOwner(handle.get(), owner) != ERROR_SUCCESS || !isSuiteAccount(owner)) return SettingsFile::Refused;
  return SettingsFile::Trusted;
}

}  // namespace LogFiles
}  // namespace Norvel
