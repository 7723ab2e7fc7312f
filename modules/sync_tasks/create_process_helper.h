// Starts a program in the active user's session (that user's token, profile environment and
// the interactive desktop), falling back to the token of the user's shell process, or plainly
// as this process when no user context is wanted. Made per call, not shared.
#pragma once

#include <windows.h>
#include <userenv.h>

#include <memory>
#include <string>

#include "session_api.h"

// A user's environment block (CreateEnvironmentBlock's).
using UniqueEnvironmentBlock = Norvel::UniqueResource<Norvel::CloseTraits<void*, &::DestroyEnvironmentBlock>>;

class CCPHelper {
 public:
  // Binds the entry points from the system folder.
  CCPHelper() { api_.Load(); }
  // Over entry points given by the caller (a test's).
  explicit CCPHelper(const CQvWin32API::Entries& bound) : api_(bound) {}
  virtual ~CCPHelper() = default;
  CCPHelper(const CCPHelper&) = delete;
  CCPHelper& operator=(const CCPHelper&) = delete;

  // `path` quoted, then the parameters, started in the path's folder: as the user (the session's
  // token, else the shell's) or plainly. The process handle (the caller owns it), or null with
  // the failing step's code in *error.
  HANDLE RunProcess(const wchar_t* path, const wchar_t* parameters, DWORD* error, bool asUser);

  // The steps, each with its log records; a null result leaves the step's code in *error.
  HANDLE _RunProcessAsUserXP(const std::wstring& commandLine, DWORD* error, const wchar_t* folder);
  HANDLE _RunProcessAsUserNT(const std::wstring& commandLine, DWORD* error, const wchar_t* folder);
  HANDLE _RunProcessNormal(const std::wstring& commandLine, DWORD* error, const wchar_t* folder);
  // 0 with the first active session (else 1312, or the enumeration's error); the session is
  // 0xFFFFFFFE when none is active.
  DWORD _IsActiveOrAdminSessionAvailable(DWORD* session);
  HANDLE _GetSessionToken(DWORD session);
  // 0 with the process id of the running shell; 2 not found, 87 no shell name, or an error.
  DWORD _GetShellPid(DWORD* pid);
  // HKLM Winlogon "Shell" into a buffer of 1040 bytes: 0 or the registry's error.
  DWORD _GetShellProgram(wchar_t* buffer);
  DWORD _AdjustPrivilege(HANDLE token, const wchar_t* privilege);
  // The token's environment block (the caller destroys it), or null; its user's profile loaded.
  void* _LoadProfileAndEnvironment(HANDLE token);
  bool _GetTokenUser(HANDLE token, std::wstring& account, std::wstring& domain);
  // Whether the token (null: this process's) holds the BUILTIN\Administrators group.
  bool _IsAdminToken(HANDLE token);

 private:
  // The own process's token, opened to enable privileges; null with *error set and `function`'s
  // record.
  Norvel::UniqueHandle openOwnToken(const wchar_t* function, DWORD* error);

  CQvWin32API api_;
};
