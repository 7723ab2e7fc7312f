// Starts a program in the active user's session (that user's token, profile environment and
// the interactive desktop), falling back to the token of the user's shell process, or plainly
// as this process when no user context is wanted. Made per call, not shared. The start itself
// is the framework's program starter's: the file held, trust-checked and started as one.
#pragma once

#include <windows.h>
#include <userenv.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/program_starter.h"

#include "session_api.h"

// A user's environment block (CreateEnvironmentBlock's).
using UniqueEnvironmentBlock = Norvel::UniqueResource<Norvel::CloseTraits<void*, &::DestroyEnvironmentBlock>>;

class CCPHelper {
 public:
  // Binds the entry points from the system folder. Programs start through `starter` (the
  // framework's when none is given), only from below `allowedFolders` when any are given.
  explicit CCPHelper(std::shared_ptr<Norvel::ProgramStarter> starter = nullptr,
                     std::vector<std::wstring> allowedFolders = {});
  // Over entry points given by the caller (a test's).
  CCPHelper(const CQvWin32API::Entries& bound, std::shared_ptr<Norvel::ProgramStarter> starter,
            std::vector<std::wstring> allowedFolders = {});
  virtual ~CCPHelper() = default;
  CCPHelper(const CCPHelper&) = delete;
  CCPHelper& operator=(const CCPHelper&) = delete;

  // `path` with `arguments` (each reaching the program as one argument), started in the path's
  // folder: as the user (the session's token, else the shell's) or plainly. The start's result:
  // its process handle is the caller's; a step of the user's context that failed leaves its
  // code in `error` with nothing started (failedStep None). A program the starter refuses
  // (path, folder, trust) is not tried again with the shell's token.
  Norvel::StartResult RunProcess(const std::wstring& path, const std::vector<std::wstring>& arguments, bool asUser);

  // The steps, each with its log records, over the options RunProcess made.
  Norvel::StartResult _RunProcessAsUserXP(const Norvel::StartOptions& options);
  Norvel::StartResult _RunProcessAsUserNT(const Norvel::StartOptions& options);
  Norvel::StartResult _RunProcessNormal(const Norvel::StartOptions& options);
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
  std::shared_ptr<Norvel::ProgramStarter> starter_;
  std::vector<std::wstring> allowedFolders_;
};
