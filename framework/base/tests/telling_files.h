// The real file calls of the framework's file wrapper, telling for chosen paths what Wine cannot
// show (Wine makes every file the process account's, keeps no access lists and makes no
// junctions): a reparse point, another account as owner, more hard links; and recording the
// folders made with the access list they were given.
#pragma once

#include <windows.h>
#include <sddl.h>

#include <cwctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/file_api.h"

namespace filetest {

class TellingFiles : public Norvel::FileAPI {
 public:
  struct Made {
    std::wstring path;
    std::wstring access;  // the SDDL of the access list given; empty when none was
  };

  // Paths compare without regard to case.
  static std::wstring key(const std::wstring& path) {
    std::wstring lower = path;
    for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    return lower;
  }

  DWORD getFileAttributes(const wchar_t* path) override {
    DWORD attributes = FileAPI::getFileAttributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && reparsePoints.count(key(path))) {
      attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
    return attributes;
  }
  HANDLE createFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) override {
    HANDLE file = FileAPI::createFile(path, access, share, disposition, flags);
    const DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE) opened_[file] = key(path);
    SetLastError(error);
    return file;
  }
  BOOL getFileFacts(HANDLE file, Norvel::FileFacts* facts) override {
    BOOL ok = FileAPI::getFileFacts(file, facts);
    if (ok) {
      const std::wstring& path = opened_[file];
      if (reparsePoints.count(path)) facts->attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
      auto links = extraLinks.find(path);
      if (links != extraLinks.end()) facts->links += links->second;
    }
    return ok;
  }
  DWORD getOwner(HANDLE file, std::vector<uint8_t>& sid) override {
    DWORD status = FileAPI::getOwner(file, sid);
    if (status == ERROR_SUCCESS && foreignOwners.count(opened_[file])) sid = foreignSid();
    return status;
  }
  BOOL createDirectory(const wchar_t* path, SECURITY_ATTRIBUTES* security) override {
    std::wstring access;
    if (security != nullptr && security->lpSecurityDescriptor != nullptr) {
      LPWSTR text = nullptr;
      if (ConvertSecurityDescriptorToStringSecurityDescriptorW(security->lpSecurityDescriptor, SDDL_REVISION_1,
                                                               DACL_SECURITY_INFORMATION, &text, nullptr)) {
        access = text;
        LocalFree(text);
      }
    }
    made.push_back(Made{path, access});
    return FileAPI::createDirectory(path, security);
  }

  // A standard user's SID of some machine.
  static std::vector<uint8_t> foreignSid() {
    PSID sid = nullptr;
    ConvertStringSidToSidW(L"S-1-5-21-1004336348-1177238915-682003330-1001", &sid);
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(sid), static_cast<uint8_t*>(sid) + GetLengthSid(sid));
    LocalFree(sid);
    return bytes;
  }

  void tellReparsePoint(const std::wstring& path) { reparsePoints.insert(key(path)); }
  void tellForeignOwner(const std::wstring& path) { foreignOwners.insert(key(path)); }
  void tellLinks(const std::wstring& path, DWORD more) { extraLinks[key(path)] = more; }

  std::set<std::wstring> reparsePoints;
  std::set<std::wstring> foreignOwners;
  std::map<std::wstring, DWORD> extraLinks;
  std::vector<Made> made;

 private:
  std::map<HANDLE, std::wstring> opened_;
};

}  // namespace filetest
