#include "update_mgr_helper.h"

#include <cwchar>
#include <string>

#include "base/com_owners.h"
#include "base/qv_registry.h"
#include "base/suite_events.h"
#include "base/unique_handle.h"
#include "runtime/trust_validator.h"
#include "services/secret_mask.h"
#include "suite/updater_com.h"
#include "suite/vorp_log_context.h"

#define UPDMGR_LOG(level, function, ...) NV_LOG_MASKED(level, L"QvUpdateMgr_Helper", function, __VA_ARGS__)

namespace {

constexpr wchar_t kUpdateEventPrefix[] = L"Global\\{834C46D9-6762-4FF9-8279-2C04C8B1162C}";
constexpr wchar_t kVolatileKey[] = L"SOFTWARE\\Quorva\\Volatile";
constexpr wchar_t kVolatileQwkKey[] = L"SOFTWARE\\Quorva\\Volatile\\QWK";

// A REG_DWORD read: 0 and the value, else the read's error (ERROR_INVALID_DATATYPE for another type).
DWORD readDword(const std::wstring& key, const wchar_t* name, DWORD& value) {
  DWORD type = REG_NONE;
  DWORD data = 0;
  DWORD size = sizeof(data);
  DWORD result = QvRegQueryValue(HKEY_LOCAL_MACHINE, key.c_str(), name, &type, &data, &size, 0);
  if (result == ERROR_MORE_DATA) return ERROR_INVALID_DATATYPE;
  if (result != ERROR_SUCCESS) return result;
  if (type != REG_DWORD || size != sizeof(data)) return ERROR_INVALID_DATATYPE;
  value = data;
  return ERROR_SUCCESS;
}

}  // namespace

CQvUpdateMgr_Helper::CQvUpdateMgr_Helper(const wchar_t* updateId) {
  Norvel::recordUpdMgrLogContext();
  if (updateId != nullptr) wcsncpy_s(updateId_, MAX_PATH, updateId, _TRUNCATE);
}

HRESULT CQvUpdateMgr_Helper::CancelUpdate() {
  static const wchar_t kFunction[] = L"CQvUpdateMgr_Helper::CancelUpdate";
  UPDMGR_LOG(3, kFunction, L"Cancelling updates...");
  Norvel::ComPtr<Norvel::IQvUpdateAgent> agent;
  HRESULT hr = Norvel::createValidatedInstance(Norvel::CLSID_QvUpdateAgent, nullptr, CLSCTX_INPROC_SERVER,
                                               Norvel::IID_IQvUpdateAgent, agent.putVoid(), true);
  if (FAILED(hr) || !agent) {
    if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
    UPDMGR_LOG(4, kFunction, L"Failed to create update agent object. hr = 0x%08x", static_cast<unsigned>(hr));
    return hr;
  }
  Norvel::UniqueBstr id = Norvel::UniqueBstr::from(updateId_);
  return agent->CancelUpdate(id.get());
}

HRESULT CQvUpdateMgr_Helper::CancelUpdate2(uint32_t* sent) {
  static const wchar_t kFunction[] = L"CQvUpdateMgr_Helper::CancelUpdate2";
  if (sent == nullptr) {
    UPDMGR_LOG(4, kFunction, L"Invalid parameter!");
    return E_POINTER;
  }
  HRESULT hr = CancelUpdate();
  if (hr != S_OK) {
    *sent = 0;
    UPDMGR_LOG(4, kFunction, L"Failed to send cancel request. hr = 0x%08x", static_cast<unsigned>(hr));
  } else {
    *sent = 1;
    UPDMGR_LOG(3, kFunction, L"Successfully send cancel request");
  }
  return hr;
}

HRESULT CQvUpdateMgr_Helper::IsUpdateRunning(uint32_t* running) {
  static const wchar_t kFunction[] = L"CQvUpdateMgr_Helper::IsUpdateRunning";
  if (running == nullptr) {
    UPDMGR_LOG(4, kFunction, L"Invalid parameter!");
    return E_POINTER;
  }
  UPDMGR_LOG(1, kFunction, L"Checking if an update is currently running....");
  const std::wstring name = std::wstring(kUpdateEventPrefix) + updateId_;
  // Only its existence is asked: no right to change it. One another account made tells nothing.
  Norvel::UniqueHandle event = Norvel::openSuiteEvent(name.c_str(), SYNCHRONIZE);
  if (event) {
    *running = 1;
    UPDMGR_LOG(1, kFunction, L"An update is running.");
  } else {
    *running = 0;
    UPDMGR_LOG(1, kFunction, L"An update is NOT running.");
  }
  return S_OK;
}

HRESULT CQvUpdateMgr_Helper::IsUpdateRunning2(uint32_t* running, uint32_t* phase) {
  static const wchar_t kFunction[] = L"CQvUpdateMgr_Helper::IsUpdateRunning2";
  if (running == nullptr || phase == nullptr) {
    UPDMGR_LOG(4, kFunction, L"The pbRunning or pbRemindPending or pdwPhase is invalid!");
    return E_POINTER;
  }
  HRESULT hr = IsUpdateRunning(running);
  if (FAILED(hr) || *running == 0) return S_OK;
  const std::wstring key = std::wstring(L"SOFTWARE\\Quorva\\UPDMGR") + L"\\Update\\pkg_" + updateId_;
  DWORD value = 0;
  DWORD read = readDword(key, L"phase", value);
  if (read != ERROR_SUCCESS) {
    UPDMGR_LOG(2, kFunction, L"Failed to read update phase from the registry - error %d", static_cast<int>(read));
    *phase = 0;
  } else {
    *phase = value;
  }
  return S_OK;
}

HRESULT CQvUpdateMgr_Helper::IsRestartPending(uint32_t* pending) {
  static const wchar_t kFunction[] = L"CQvUpdateMgr_Helper::IsRestartPending";
  UPDMGR_LOG(1, kFunction, L"Checking if restart is pending...");
  if (pending == nullptr) {
    UPDMGR_LOG(4, kFunction, L"The pbPending parameter is invalid!");
    return E_POINTER;
  }
  *pending = 0;
  const std::wstring key =
      wcscmp(updateId_, L"default") == 0 ? std::wstring(kVolatileQwkKey) : std::wstring(kVolatileKey) + L"\\" + updateId_;
  DWORD value = 0;
  DWORD read = readDword(key, L"IsRestartPending", value);
  if (read == ERROR_INVALID_DATATYPE) {
    UPDMGR_LOG(2, kFunction, L"Invalid value type");
  } else if (read != ERROR_SUCCESS) {
    UPDMGR_LOG(2, kFunction, L"Failed to read IsRestartPending value from registry - error %d", static_cast<int>(read));
  } else if (value == 1) {
    *pending = 1;
    UPDMGR_LOG(1, kFunction, L"Restart is pending");
    return S_OK;
  }
  UPDMGR_LOG(1, kFunction, L"No restart is pending");
  return S_OK;
}

HRESULT CQvUpdateMgr_Helper::RemindRestart() {
  const std::wstring name = std::wstring(kUpdateEventPrefix) + updateId_;
  // Set only when the updater of the suite made it: another account's event is not the updater's.
  Norvel::UniqueHandle event = Norvel::openSuiteEvent(name.c_str(), SYNCHRONIZE | EVENT_MODIFY_STATE);
  if (!event) {
    UPDMGR_LOG(4, L"CQvUpdateMgr_Helper::RemindRestart", L"Failed to open remind restart event - error %d",
               static_cast<int>(GetLastError()));
    return E_FAIL;
  }
  SetEvent(event.get());
  return S_OK;
}

bool IsAutoDownloadRunning() {
  DWORD value = 0;
  return readDword(kVolatileQwkKey, L"AutoDownloadRunning", value) == ERROR_SUCCESS && value != 0;
}
