#include "qv_personalization.h"

#include <oleauto.h>

#include <exception>

#include "base/com_owners.h"
#include "base/qv_registry.h"
#include "links/ui_pages.h"
#include "module_payloads.h"
#include "qv_personalization_log.h"
#include "reply_builders.h"
#include "runtime/trust_validator.h"
#include "services/winhttp_api.h"
#include "suite/qv_light_weight_api_wrapper.h"
#include "suite/suite_com.h"
#include "system_check.h"


namespace {

constexpr wchar_t kQwkKey[] = L"SOFTWARE\\Quorva\\QWK";

// The account manager (product key), created for one operation.
Norvel::ComPtr<Norvel::IQvSubMgrEx> createAccountManager(const wchar_t* function) {
  Norvel::ComPtr<Norvel::IQvSubMgrEx> manager;
  HRESULT hr = Norvel::createInstanceViaValidatingFactory(Norvel::CLSID_QvSubMgr, nullptr, CLSCTX_ALL,
                                                          Norvel::IID_IQvSubMgrEx,
                                                          reinterpret_cast<void**>(manager.put()));
  if (FAILED(hr) || !manager) {
    PERS_ERROR(function, L"Failed on calling QvCreateInstanceNoAuth with IID_IQvSubMgrEx, hr = %x",
               static_cast<unsigned>(hr));
    manager.reset();
  }
  return manager;
}

}  // namespace

CQvPersonalization::CQvPersonalization(std::shared_ptr<Norvel::PersSystemAPI> system)
    : system_(system ? std::move(system) : std::make_shared<Norvel::PersSystemAPI>()) {
  static const wchar_t kFunction[] = L"CQvPersonalization::CQvPersonalization";
  PERS_TRACE(kFunction, L"++++ CQvPersonalization().++++\r\n");
  ResetToInitState();
  DWORD status = locale_.Initialize(nullptr, 0);
  if (status != 0) {
    PERS_ERROR(kFunction, L"Failed to call m_QvVORPLocale.Initialize, lRet = %d\r\n", static_cast<int>(status));
  }
  DWORD useWinInet = 0;
  DWORD type = REG_NONE;
  DWORD size = sizeof(useWinInet);
  DWORD read = QvRegQueryValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK\\Update", L"UseWinInet", &type,
                               &useWinInet, &size, 0);
  bool readDword = read == ERROR_SUCCESS && type == REG_DWORD && size == sizeof(useWinInet);
  if (!readDword || useWinInet == 0) {
    useWinInetCookieStore();
    if (LoadWinHttpApi() != 0) PERS_TRACE(kFunction, L"we will use WinHTTP\r\n");
  }
}

CQvPersonalization::~CQvPersonalization() {
  PERS_TRACE(L"CQvPersonalization::~CQvPersonalization", L"~CQvPersonalization().\r\n");
  ResetToInitState();
  locale_.Unload();
}

void CQvPersonalization::ResetToInitState() {
  PERS_TRACE(L"CQvPersonalization::ResetToInitState", L"ResetToInitState().\r\n");
  // The download ends first, so that its thread writes nothing of the run any more.
  ReleaseDownloadResources();
  currentState_ = 0;
  targetState_ = 0;
  miscInfo_ = CMiscInfo();
  compatibilityFolder_.clear();
  selection_.clear();
  available_.clear();
}

HRESULT CQvPersonalization::CheckSettingsReady(std::wstring& json) {
  PERS_TRACE(L"CQvPersonalization::CheckSettingsReady", L"Function Entry: %S\r\n",
             "CQvPersonalization::CheckSettingsReady");
  Norvel::JSONParser answer;
  answer.setBool(L"settings_ready", miscInfo_.Init());
  Quorva::setSuccessResult(answer.toString(), json, 0, L"");
  return S_OK;
}

HRESULT CQvPersonalization::DoSystemChecks(std::wstring& json) {
  static const wchar_t kFunction[] = L"CQvPersonalization::DoSystemChecks";
  PERS_TRACE(kFunction, L"Function Entry: %S\r\n", "CQvPersonalization::DoSystemChecks");
  CSystemCheck check(system_, stop_ ? stop_->event() : nullptr);
  if (check.Init() != 0) {
    Quorva::setErrorResult(L"{}", json, -1, L"Can't load resourses");
    return S_OK;
  }
  bool passed = false;
  try {
    passed = check.DoSysCheck();
  } catch (...) {
    PERS_ERROR(kFunction, L"Exception during SystemChecks.\r\n");
    Quorva::setErrorResult(L"{}", json, -1, L"Exception during SystemChecks.");
    return S_OK;
  }
  Norvel::JSONParser answer;
  answer.setBool(L"sys_checkok", passed);
  answer.setString(L"error_descr_syscheck", check.description());
  answer.setInt32(L"pers_syscheck_btn_code", check.buttonCode());
  answer.setInt32(L"pers_syscheck_err_code", check.errorCode());
  Quorva::setSuccessResult(answer.toString(), json, 0, L"");
  return S_OK;
}

uint32_t CQvPersonalization::RestartSystem() {
  Norvel::UniqueHandle token;
  if (system_->openProcessToken(system_->getCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token.put())) {
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (system_->lookupPrivilegeValue(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid)) {
      system_->adjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr);
    }
    token.reset();
  }
  // The reboot is asked for whether or not the privilege could be enabled; its failure is the
  // answer.
  if (system_->exitWindowsEx(EWX_REBOOT | EWX_FORCEIFHUNG, 0)) return 0;
  DWORD error = GetLastError();
  return error != 0 ? error : static_cast<uint32_t>(ERROR_GEN_FAILURE);
}

HRESULT CQvPersonalization::RestartNow(std::wstring& json) {
  static const wchar_t kFunction[] = L"CQvPersonalization::RestartNow";
  PERS_TRACE(kFunction, L"Function Entry: %S\r\n", "CQvPersonalization::RestartNow");
  uint32_t status = RestartSystem();
  if (status != 0) {
    PERS_ERROR(kFunction, L"RestartSystem failed, error %u", status);
    Quorva::setErrorResult(L"{}", json, -1, L"Restart now failed.");
  } else {
    Quorva::setSuccessResult(L"{}", json, 0, L"");
  }
  return S_OK;
}

HRESULT CQvPersonalization::GetCurrentState(std::wstring& json) {
  static const wchar_t kFunction[] = L"CQvPersonalization::GetCurrentState";
  PERS_TRACE(kFunction, L"Function Entry: %S\r\n", "CQvPersonalization::GetCurrentState");
  PERS_TRACE(kFunction, L"GetCurrentState is: %d.\r\n", currentState_);
  Norvel::JSONParser answer;
  answer.setInt32(L"current_state", currentState_);
  Quorva::setSuccessResult(answer.toString(), json, 0, L"");
  return S_OK;
}

HRESULT CQvPersonalization::SetCurrentState(int32_t state) {
  static const wchar_t kFunction[] = L"CQvPersonalization::SetCurrentState";
  PERS_TRACE(kFunction, L"Function Entry: %S\r\n", "CQvPersonalization::SetCurrentState");
  currentState_ = state;
  PERS_TRACE(kFunction, L"SetCurrentState to: %d.\r\n", state);
  if (state == 0) {
    try {
      ResetToInitState();
    } catch (...) {
      PERS_ERROR(kFunction, L"Exception in ResetToInitState.\r\n");
      return E_FAIL;
    }
  } else if (state == 4) {
    _CleanupSavedState();
  }
  return S_OK;
}

bool CQvPersonalization::_CleanupSavedState() {
  static const wchar_t kFunction[] = L"CQvPersonalization::_CleanupSavedState";
  PERS_TRACE(kFunction, L"_CleanupSavedState");
  RemoveStartPageForUI();
  Norvel::UniqueHKey key;
  LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kQwkKey, 0, KEY_READ | KEY_WRITE, key.put());
  if (status != ERROR_SUCCESS) {
    PERS_ERROR(kFunction, L"regKey.Open %s failed, errorcode = %d", kQwkKey, static_cast<int>(status));
    return false;
  }
  // The saved selection goes first, so nothing is taken back after a restart even should the
  // key stay; then the key with its volatile marker (a key with a subkey cannot be deleted alone).
  status = RegDeleteKeyValueW(key.get(), L"Personalization", L"ProductSelection");
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && status != ERROR_PATH_NOT_FOUND) {
    PERS_ERROR(kFunction, L"regKey.DeleteValue %s failed, errorcode = %d", L"ProductSelection",
               static_cast<int>(status));
    return false;
  }
  status = RegDeleteTreeW(key.get(), L"Personalization");
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    PERS_ERROR(kFunction, L"regKey.DeleteSubKey %s failed, errorcode = %d", L"Personalization",
               static_cast<int>(status));
    return false;
  }
  return true;
}

bool CQvPersonalization::_IsUserAdmin() {
  return Norvel::userIsAdministrator(*system_, L"QvPersonalization", L"CQvPersonalization::_IsUserAdmin");
}

bool CQvPersonalization::_ReadTradeupFlag() {
  static const wchar_t kFunction[] = L"CQvPersonalization::_ReadTradeupFlag";
  auto manager = createAccountManager(kFunction);
  if (!manager) return false;
  Norvel::UniqueBstr name = Norvel::UniqueBstr::from(L"showeula");
  Norvel::UniqueVariant value;
  HRESULT hr = manager->GetProductKeyAttribute(name.get(), value.put());
  if (FAILED(hr) || value.get().vt != VT_BSTR) {
    PERS_ERROR(kFunction, L"Failed on GetProductKeyAttribute() hr = %d, vValue.vt = %d", static_cast<int>(hr),
               static_cast<int>(value.get().vt));
    return false;
  }
  const wchar_t* text = value.get().bstrVal != nullptr ? value.get().bstrVal : L"";
  m_bTradeup = _wcsicmp(text, L"0") != 0;
  PERS_TRACE(kFunction, L"m_bTradeup = %d", m_bTradeup ? 1 : 0);
  return true;
}

bool CQvPersonalization::_ResetTradeupFlag() {
  static const wchar_t kFunction[] = L"CQvPersonalization::_ResetTradeupFlag";
  PERS_TRACE(kFunction, L"Reset Tradeup flag");
  auto manager = createAccountManager(kFunction);
  if (!manager) return false;
  Norvel::UniqueBstr name = Norvel::UniqueBstr::from(L"showeula");
  Norvel::UniqueBstr zero = Norvel::UniqueBstr::from(L"0");
  LONG result = -1;
  HRESULT hr = manager->SetProductKeyAttribute(name.get(), zero.get(), &result);
  if (FAILED(hr) || result != 0) {
    PERS_ERROR(kFunction, L"Failed on SetProductKeyAttribute() hr = %d, lRetval = %d", static_cast<int>(hr),
               static_cast<int>(result));
    return false;
  }
  lightWeightApi().NotifyProtectionStatusChange();  // the home page drops its trade-up alert
  return true;
}

HRESULT CQvPersonalization::SetEulaAccepted() {
  PERS_TRACE(L"CQvPersonalization::SetEulaAccepted", L"Function Entry: %S\r\n", "CQvPersonalization::SetEulaAccepted");
  if (_IsUserAdmin()) _ResetTradeupFlag();
  return S_OK;
}

HRESULT CQvPersonalization::IsUserAdmin(std::wstring& json) {
  PERS_TRACE(L"CQvPersonalization::IsUserAdmin", L"Function Entry: %S\r\n", "CQvPersonalization::IsUserAdmin");
  Norvel::JSONParser answer;
  answer.setBool(L"admin", _IsUserAdmin());
  json = answer.toString();
  return S_OK;
}

void CQvPersonalization::NotifyDownloadIncompatResult(const VARIANT* record, size_t count) {
  Quorva::Response_notify_download_complete response;
  response.fillFromValues(record, count);
  response.post_response();
}
