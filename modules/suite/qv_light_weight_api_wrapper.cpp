/*
 * Finds the suite library in the install folder, loads it and forwards calls through function
 * pointers looked up by name. Each forwarding method takes the lock, runs Init and then tests its
 * own pointer, so Init's result is not needed there and a failed load is tried again at the next
 * call. Binding is all or nothing: after Init the library is held with seven usable pointers, or
 * nothing is held and they are all null.
 */
#include "suite/qv_light_weight_api_wrapper.h"

#include <string>

#include "base/logging.h"
#include "links/product_paths.h"
#include "runtime/trust_validator.h"
#include "suite/vorp_log_context.h"

namespace {

constexpr wchar_t kLibraryName[] = L"QvLWAPI.DLL";

// Stores the export's address in the slot, or null when the library lacks that name. The slot's
// own type picks the signature, so it must match the export exactly.
template <typename T>
bool bind(HMODULE library, const char* name, T& slot) {
  slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return slot != nullptr;
}

CQvLightWeightAPIWrapper g_lightWeightApi;

}  // namespace

CQvLightWeightAPIWrapper& lightWeightApi() { return g_lightWeightApi; }

CQvLightWeightAPIWrapper::CQvLightWeightAPIWrapper() { Norvel::recordVorpLogContext(); }

// Unload takes the lock, so it has to run here, before the base destructor deletes the critical
// section.
CQvLightWeightAPIWrapper::~CQvLightWeightAPIWrapper() { Unload(); }

void CQvLightWeightAPIWrapper::clearEntries() {
  m_pRegisterProtectionProvider = nullptr;
  m_pUnregisterProtectionProvider = nullptr;
  m_pNotifyProtectionStatusChange = nullptr;
  m_pReportStatisticData = nullptr;
  m_pGetStaticData = nullptr;
  m_pSetStatisticDataStorageFormat = nullptr;
  m_pGetStatisticDataStorageFormat = nullptr;
}

DWORD CQvLightWeightAPIWrapper::Init() {
  // Callers in this class already hold the lock, and Unload below takes it once more; this works
  // because the lock is recursive.
  CQvLockGuard guard(this);
  if (library_) return 0;
  clearEntries();
  wchar_t folder[MAX_PATH] = L"";
  DWORD status = QvGetQwkInstallDir(folder, MAX_PATH);
  // No separator is added, so the folder has to end in a backslash.
  std::wstring path = std::wstring(folder) + kLibraryName;
  // Failures found here are put into the thread's last error, so that they leave through the same
  // path as a failed load.
  if (status != 0) {
    SetLastError(status);
  } else if (path.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
  } else {
    // The suite's library is loaded only when it passes the signature check.
    library_.reset(Norvel::loadLibraryExValidated(path.c_str(), 0));
  }
  if (!library_) {
    // Read before logging, which could overwrite it.
    DWORD error = GetLastError();
    NV_LOG_ERROR(L"CQvLightWeightAPIWrapper::Init", L"LoadLibrary:%s failed, error code:%d", kLibraryName,
                 static_cast<int>(error));
    // A last error of 0 would tell the caller that the library is bound, so 126 replaces it.
    return error != 0 ? error : static_cast<DWORD>(ERROR_MOD_NOT_FOUND);
  }
  HMODULE library = library_.get();
  bool all = bind(library, "RegisterProtectionProvider", m_pRegisterProtectionProvider);
  // The lookup stands left of &&, so it runs even after an earlier one failed.
  all = bind(library, "UnregisterProtectionProvider", m_pUnregisterProtectionProvider) && all;
  all = bind(library, "NotifyProtectionStatusChange", m_pNotifyProtectionStatusChange) && all;
  all = bind(library, "ReportStatisticData", m_pReportStatisticData) && all;
  all = bind(library, "GetStatisticData", m_pGetStaticData) && all;
  all = bind(library, "SetStatisticDataStorageFormat", m_pSetStatisticDataStorageFormat) && all;
  all = bind(library, "GetStatisticDataStorageFormat", m_pGetStatisticDataStorageFormat) && all;
  if (!all) {
    // Frees the library as well, so the next Init starts afresh and does not return 0 at the check
    // above.
    Unload();
    return ERROR_PROC_NOT_FOUND;
  }
  return 0;
}

HRESULT CQvLightWeightAPIWrapper::NotifyProtectionStatusChange() {
  CQvLockGuard guard(this);
  Init();
  if (m_pNotifyProtectionStatusChange == nullptr) {
    NV_LOG_ERROR(L"CQvLightWeightAPIWrapper::NotifyProtectionStatusChange",
                 L"NotifyProtectionStatusChange failed, m_pNotifyProtectionStatusChange pointer is null");
    return E_FAIL;
  }
  return m_pNotifyProtectionStatusChange(L"QWK");
}

HRESULT CQvLightWeightAPIWrapper::GetStatisticData(const wchar_t* keyPath, const wchar_t* valueName, VARIANT* value,
                                                   QvStatisticRecord* record) {
  CQvLockGuard guard(this);
  Init();
  if (m_pGetStaticData == nullptr) {
    NV_LOG_ERROR(L"CQvLightWeightAPIWrapper::GetStatisticData",
                 L"GetStatisticData failed, m_pGetStaticData pointer is null");
    return E_FAIL;
  }
  return m_pGetStaticData(keyPath, valueName, 0, value, record);
}

void CQvLightWeightAPIWrapper::Unload() {
  CQvLockGuard guard(this);
  library_.reset();
  clearEntries();
}
