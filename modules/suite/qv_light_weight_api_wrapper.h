// The suite's lightweight protection-provider API (QvLWAPI.DLL in the product's install folder),
// bound at the first call that needs it and only after its signature check. One process-wide
// instance (lightWeightApi()); its recursive lock serialises the binding and every call into
// the library, which run with the lock held.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "base/unique_handle.h"
#include "suite/qv_lock.h"

// The extra record of a statistic: a 16-bit field, then two 32-bit fields (12 bytes). Callers
// zero it and do not read it afterwards.
struct QvStatisticRecord {
  WORD kind;
  DWORD first;
  DWORD second;
};
static_assert(sizeof(QvStatisticRecord) == 12, "the library's record is 12 bytes");

// The library's entry points (product short name "QWK", statistic key paths such as
// "TQJ\Activity\ScanReport", value names such as "LastScanDate").
using QvRegisterProtectionProviderFn = HRESULT(WINAPI*)(const wchar_t* product);
using QvUnregisterProtectionProviderFn = HRESULT(WINAPI*)(const wchar_t* product);
using QvNotifyProtectionStatusChangeFn = HRESULT(WINAPI*)(const wchar_t* product);
using QvReportStatisticDataFn = HRESULT(WINAPI*)(const wchar_t* keyPath, const wchar_t* valueName, DWORD flags,
                                                 const VARIANT* value, const QvStatisticRecord* record);
using QvGetStatisticDataFn = HRESULT(WINAPI*)(const wchar_t* keyPath, const wchar_t* valueName, DWORD flags,
                                              VARIANT* value, QvStatisticRecord* record);
using QvSetStatisticDataStorageFormatFn = HRESULT(WINAPI*)(const wchar_t* keyPath, DWORD format);
using QvGetStatisticDataStorageFormatFn = HRESULT(WINAPI*)(const wchar_t* keyPath, DWORD* format);

class CQvLightWeightAPIWrapper : public CQvLock {
 public:
  CQvLightWeightAPIWrapper();
  ~CQvLightWeightAPIWrapper() override;

  // Binds the library once: 0 when bound (now or before); the load's Win32 error (5 for a
  // library that fails its signature check); 127 when an entry point is missing (nothing
  // stays bound then).
  DWORD Init();
  // "NotifyProtectionStatusChange"("QWK"): the library's HRESULT, E_FAIL when unbound.
  HRESULT NotifyProtectionStatusChange();
  // "GetStatisticData"(key path, value name, 0, value, record): the library's HRESULT, E_FAIL
  // when unbound.
  HRESULT GetStatisticData(const wchar_t* keyPath, const wchar_t* valueName, VARIANT* value,
                           QvStatisticRecord* record);
  // Frees the library; every entry point empty.
  void Unload();

 private:
  void clearEntries();

  QvRegisterProtectionProviderFn m_pRegisterProtectionProvider = nullptr;
  QvUnregisterProtectionProviderFn m_pUnregisterProtectionProvider = nullptr;
  QvNotifyProtectionStatusChangeFn m_pNotifyProtectionStatusChange = nullptr;
  QvReportStatisticDataFn m_pReportStatisticData = nullptr;
  QvGetStatisticDataFn m_pGetStaticData = nullptr;
  QvSetStatisticDataStorageFormatFn m_pSetStatisticDataStorageFormat = nullptr;
  QvGetStatisticDataStorageFormatFn m_pGetStatisticDataStorageFormat = nullptr;
  Norvel::UniqueModule library_;
};

// The process-wide instance, made when the deliverable is loaded.
CQvLightWeightAPIWrapper& lightWeightApi();
