// The password manager's API (QvVknApi.Dll with its vault and SDK libraries, in the folder of
// HKLM "software\Vaultkin\InstallInfo" "InstallDir"), each library loaded only after its
// signature check. Made on the stack for one call; it binds at most once.
#pragma once

#include <windows.h>

#include "base/unique_handle.h"
#include "suite/qv_lock.h"

using QvLaunchVknEnrollmentFn = DWORD(WINAPI*)();
using QvLaunchVknEnrollmentExFn = DWORD(WINAPI*)(const wchar_t* parameters);
using QvGetVknEmailFn = DWORD(WINAPI*)(wchar_t* buffer, DWORD* size);
using QvGetVknStateFn = DWORD(WINAPI*)();
using QvLaunchVknUninstallFn = DWORD(WINAPI*)();
using QvHideARPFn = DWORD(WINAPI*)(BOOL hide);

class CQvQvknAPIWrapper : public CQvLock {
 public:
  CQvQvknAPIWrapper();
  ~CQvQvknAPIWrapper() override;

  // 0 when bound (now or before); 50 when the password manager is not installed or its folder
  // is unusable; else the last Win32 error of the libraries' loads.
  DWORD Init();
  // 6 for a null argument; 50 when "<folder>\<file>" fails its signature check; else 0 with the
  // load's result (which may be empty) in *module.
  DWORD LoadDLL(const wchar_t* folder, HMODULE* module, const wchar_t* file);
  // "GetVknState"(); 50 when unbound.
  DWORD GetVknState();
  // "GetVknEmail"(buffer, size); 50 when unbound.
  DWORD GetVknEmail(wchar_t* buffer, DWORD* size);
  // Frees the vault, SDK and API libraries in this order; every entry point empty.
  void Unload();

  // Whether the password manager's navigation button shows: the partner customisation's "QVKN"
  // "HideNavButton" (64-bit view) reads as 0. A missing key or value hides it.
  static bool showQvknButton();

 private:
  void clearEntries();

  QvLaunchVknEnrollmentFn m_pLaunchVknEnrollment = nullptr;
  QvLaunchVknEnrollmentExFn m_pLaunchVknEnrollmentEx = nullptr;
  QvGetVknEmailFn m_pGetVknEmail = nullptr;
  QvGetVknStateFn m_pGetVknState = nullptr;
  QvLaunchVknUninstallFn m_pLaunchVknUninstall = nullptr;
  QvHideARPFn m_pHideARP = nullptr;
  Norvel::UniqueModule api_;
  Norvel::UniqueModule sdk_;
  Norvel::UniqueModule vault_;
};
