/*
 * Loads the Vaultkin API library with its two dependencies from the folder named in the registry,
 * and forwards state and e-mail queries to it. Init loads the vault library, the SDK library and
 * the API library in that order, stopping at the first failure, and takes the entry points from
 * the last one. The query methods run Init first and then test the pointer they need.
 * showQvknButton stands apart: it reads the partner customisation and needs no library.
 */
#include "suite/qv_qvkn_api_wrapper.h"

#include <string>

#include "base/logging.h"
#include "base/partner_customization.h"
#include "base/registry_text.h"
#include "runtime/checked_library.h"
#include "suite/vorp_log_context.h"

namespace {

constexpr wchar_t kApiLibrary[] = L"QvVknApi.Dll";
constexpr wchar_t kSdkLibrary[] = L"Quorva.Vaultkin.SDKLib.DLL";
constexpr wchar_t kVaultLibrary[] = L"VaultkinVault.DLL";
constexpr wchar_t kInstallInfoKey[] = L"software\\Vaultkin\\InstallInfo";
constexpr size_t kFolderUnits = 260;

// A missing export leaves the slot null and is not reported. Init still returns 0 then, and the
// method that needs the entry finds the null pointer.
template <typename T>
void bind(HMODULE library, const char* name, T& slot) {
  slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// "<folder>\<file>" when it fits a path buffer of 260 units.
bool joinPath(const wchar_t* folder, const wchar_t* file, std::wstring& path) {
  path = folder;
  // Adds the separator only where it is missing, so "C:\V" and "C:\V\" give the same path.
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  path += file;
  // Leaves room for the terminator: 259 units pass, 260 do not.
  return path.size() < kFolderUnits;
}

}  // namespace

CQvQvknAPIWrapper::CQvQvknAPIWrapper() { Norvel::recordVorpLogContext(); }

// Unload needs the lock, which the base destructor deletes after this body has run.
CQvQvknAPIWrapper::~CQvQvknAPIWrapper() { Unload(); }

void CQvQvknAPIWrapper::clearEntries() {
  m_pLaunchVknEnrollment = nullptr;
  m_pLaunchVknEnrollmentEx = nullptr;
  m_pGetVknEmail = nullptr;
  m_pGetVknState = nullptr;
  m_pLaunchVknUninstall = nullptr;
  m_pHideARP = nullptr;
}

// On success the caller owns the raw module handle and has to free it. The early returns leave
// *module untouched, so callers set it to null beforehand.
DWORD CQvQvknAPIWrapper::LoadDLL(const wchar_t* folder, HMODULE* module, const wchar_t* file) {
  if (folder == nullptr || module == nullptr || file == nullptr) return ERROR_INVALID_HANDLE;
  std::wstring path;
  if (!joinPath(folder, file, path)) return ERROR_NOT_SUPPORTED;
  // Checked and loaded as one held file; one that is refused, missing or held by a writer is
  // not loaded.
  *module = Norvel::loadCheckedLibrary(path.c_str());
  if (*module == nullptr) {
    NV_LOG_ERROR(L"CQvQvknAPIWrapper::LoadDLL", L"Validate %s failed.", path.c_str());
    return ERROR_NOT_SUPPORTED;
  }
  return 0;
}

DWORD CQvQvknAPIWrapper::Init() {
  static const wchar_t kFunction[] = L"CQvQvknAPIWrapper::Init";
  CQvLockGuard guard(this);
  // The API library is loaded last, after both dependencies, so its handle alone shows that all
  // three are held.
  if (api_) return 0;
  clearEntries();
  Norvel::UniqueHKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallInfoKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
    return ERROR_NOT_SUPPORTED;
  }
  // The folder is outside input: a string that fits the buffer, ending at its terminator.
  std::wstring folder;
  if (Tessel::readRegistryText(key.get(), L"InstallDir", kFolderUnits, true, folder) == ERROR_SUCCESS) {
    HMODULE vault = nullptr;
    HMODULE sdk = nullptr;
    DWORD status = LoadDLL(folder.c_str(), &vault, kVaultLibrary);
    // Takes ownership at once, also of a null result. After a failed attempt this handle may still
    // be held; the reset at the next attempt then releases it.
    vault_.reset(vault);
    if (status == 0) {
      status = LoadDLL(folder.c_str(), &sdk, kSdkLibrary);
      sdk_.reset(sdk);
    }
    if (status != 0) {
      NV_LOG_ERROR(kFunction, L"LoadDependencies failed");
    } else {
      std::wstring path;
      // Reached only with both dependencies loaded. A path that is too long leaves api_ empty and
      // ends in the failure return below.
      if (joinPath(folder.c_str(), kApiLibrary, path)) {
        api_.reset(Norvel::loadCheckedLibrary(path.c_str()));
        if (!api_) NV_LOG_ERROR(kFunction, L"Validate %s failed.", path.c_str());
      }
    }
  }
  key.reset();
  // Every earlier failure except the unopened key arrives here with at least one handle empty.
  if (api_ && sdk_ && vault_) {
    HMODULE api = api_.get();
    bind(api, "LaunchVknEnrollment", m_pLaunchVknEnrollment);
    bind(api, "LaunchVknEnrollmentEx", m_pLaunchVknEnrollmentEx);
    bind(api, "GetVknEmail", m_pGetVknEmail);
    bind(api, "GetVknState", m_pGetVknState);
    bind(api, "LaunchVknUninstall", m_pLaunchVknUninstall);
    bind(api, "HideARP", m_pHideARP);
    return 0;
  }
  DWORD error = GetLastError();
  NV_LOG_ERROR(kFunction, L"LoadLibrary:%s failed, error code:%d", kApiLibrary, static_cast<int>(error));
  // 0 would mean success to the caller, so ERROR_NOT_SUPPORTED stands in for it.
  return error != 0 ? error : static_cast<DWORD>(ERROR_NOT_SUPPORTED);
}

// The library's value is passed on unchanged; ERROR_NOT_SUPPORTED comes back when the entry is not
// bound.
DWORD CQvQvknAPIWrapper::GetVknState() {
  Init();
  if (m_pGetVknState == nullptr) {
    NV_LOG_ERROR(L"CQvQvknAPIWrapper::GetVknState", L"GetVknState failed, m_pGetVknState pointer is null");
    return ERROR_NOT_SUPPORTED;
  }
  DWORD result = m_pGetVknState();
  NV_LOG_NORMAL(L"CQvQvknAPIWrapper::GetVknState", L"GetVknState return:%d", static_cast<int>(result));
  return result;
}

DWORD CQvQvknAPIWrapper::GetVknEmail(wchar_t* buffer, DWORD* size) {
  Init();
  NV_LOG_NORMAL(L"CQvQvknAPIWrapper::GetVknEmail", L"Calling GetVknEmail ");
  if (m_pGetVknEmail == nullptr) {
    NV_LOG_ERROR(L"CQvQvknAPIWrapper::GetVknEmail", L"GetVknEmail failed, m_pGetVknEmail pointer is null");
    return ERROR_NOT_SUPPORTED;
  }
  // Buffer and size go to the library as given; nothing is checked or written here.
  return m_pGetVknEmail(buffer, size);
}

void CQvQvknAPIWrapper::Unload() {
  CQvLockGuard guard(this);
  vault_.reset();
  sdk_.reset();
  api_.reset();
  // The pointers lead into the freed library, so they are cleared under the same lock. The next
  // query then loads everything again.
  clearEntries();
}

// The button needs an explicit consent: it shows only when "HideNavButton" reads as a DWORD of 0.
// A customisation, key or value that cannot be read hides it, as does any other number.
bool CQvQvknAPIWrapper::showQvknButton() {
  static const wchar_t kSource[] = L"QvQvknAPIWrapper";
  static const wchar_t kFunction[] = L"CQvQvknAPIWrapper::showQvknButton";
  QvPartnerCustomizationBase custom;
  HRESULT hr = custom.Initialize();
  if (FAILED(hr)) {
    NV_LOG_AS(4, kSource, kFunction, L"QvPartnerCustomizationBase init failed. Error:%d", static_cast<int>(hr));
    return false;
  }
  // Asks for the 64-bit registry view, so a 32-bit process reads the same key as a 64-bit one.
  hr = custom.overlay().OpenKey(L"QVKN", KEY_READ | KEY_WOW64_64KEY);
  if (FAILED(hr)) {
    NV_LOG_AS(4, kSource, kFunction, L"oCust.getRegOverride().OpenKey(REGKEY_QVKN_SETTINGS) failed. Error:%d",
              static_cast<int>(hr));
    return false;
  }
  DWORD type = 0, hide = 0, size = sizeof hide;
  hr = custom.overlay().ReadValue(L"HideNavButton", &type, &hide, &size);
  if (FAILED(hr) || type != REG_DWORD || size != sizeof hide) return false;
  NV_LOG_AS(1, kSource, kFunction, L"read registry value dwHide returned :%d, value is:%d", static_cast<int>(hr),
            static_cast<int>(hide));
  return hide == 0;
}
