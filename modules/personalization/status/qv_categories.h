// The protection category model: categories of the home page, the protection types in each,
// the problems of each type, built by one query from the providers' reports, the configuration,
// the built-in tables and the module's own status rules; the overall status derived from them
// and reported as a status text, the protected "SecurityStatus" record and the bus topic
// "Core.Internal.Protection.State".
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

#include "base/com_owners.h"
#include "status/prot_display.h"
#include "status/prot_provider_info.h"
#include "status/prot_provider_shim.h"
#include "status/query_step_times.h"
#include "status/qv_rotation_stats.h"
#include "suite/qv_lock.h"

class CQvCategories : public CQvRotationStats, public CQvLock {
 public:
  CQvCategories();
  ~CQvCategories() override;

  // Removes the first provider problem of that type (any case) and id, then calls the refresh
  // hook (outside the lock). Returns 0.
  long RemoveProtProblem(const std::wstring& typeId, uint32_t problemId) override;

  // ---- the query ----
  // Runs every step in order; a failing step is logged and the next one runs. Returns 0. The
  // provider information must be filled first.
  long CalculateProtectionStatus();
  void ResetDisplayData();
  void SetProviderFlags();
  void RemoveDuplicateAVProblem();

  // ---- display properties ----
  HRESULT GetProtCategoryProps(const std::wstring& categoryId, ProtCategoryDisplay& display);
  HRESULT GetProtTypeProps(const std::wstring& typeId, const GUID& providerClass, ProtTypeDisplay& display,
                           int32_t notInstalledView);
  HRESULT GetProtTypePropsFromCShim(const std::wstring& typeId, const GUID& providerClass, ProtTypeDisplay& display);
  HRESULT GetThirdPartyAVTypeProps(ProtTypeDisplay& display);
  HRESULT GetThirdPartyFWTypeProps(ProtTypeDisplay& display);
  HRESULT GetProtProblemProps(const std::wstring& typeId, const GUID& providerClass, int32_t problemId,
                              uint32_t severity, ProtProblemDisplay& display);
  HRESULT GetProtProblemPropsFromCShim(const std::wstring& typeId, const GUID& providerClass, int32_t problemId,
                                       uint32_t severity, ProtProblemDisplay& display);

  // ---- the display tree ----
  HRESULT CalculateProtCategoryDisplayProperties();
  HRESULT CalculateProtTypeDisplayProperties();
  HRESULT CalculateProtProblemDisplayProperties();
  HRESULT InsertQWKAddOnProblem(const std::wstring& typeId, int32_t problemId, uint32_t severity,
                                const GUID& providerClass);
  HRESULT InsertInstalledNotInstalledProtType(const std::wstring& typeId, int32_t notInstalledView,
                                              const GUID& providerClass);
  bool CheckIfAppIsInstalled(ProtTypeStateConfig& installed);
  HRESULT InsertPersonalizationProtType();
  HRESULT InsertInstalledAppTypes();
  HRESULT CheckAndInsertNotConfiguredProblem(const std::wstring& typeId, const GUID& providerClass);
  void ApplyProblemToType(ProtTypeDisplay& type, const ProtProblemDisplay& problem, const GUID& providerClass);
  void SortCategoriesAndTypes();

  // ---- the trade-up notice ----
  // Adds the trade-up alert to the information alerts when the product key was traded up and
  // the notice is not switched off: 0, or the account manager's or the alert's error.
  HRESULT InsertTradeupNotification();

  // ---- the overall status ----
  long InsertStatusProblems();
  long InsertActivityAlerts();
  long SetOverAllStatusString();
  // The record written (a protected REG_BINARY under HKCU): 0, or the write's error.
  DWORD CalcSecurityStatusRegCache();
  // Hands the state to the status message saver (service context only): the saver's result, or
  // false when it is not ready.
  bool SaveStatusMessage();
  // Publishes {"state": ...} on "Core.Internal.Protection.State" when the state differs from the
  // last one this process published; the new state is remembered only once it was published.
  void PublishProtectionStatus();
  // 1 red, 2 green, 3 gray, 0 undefined: the last state published by this process (0 before any).
  static int lastPublishedState();

  // The model's members.
  std::map<std::wstring, ProtCategoryDisplay> m_categories;  // by category id
  ProtProviderMap m_providers;
  std::multimap<int32_t, std::wstring> m_categoryOrder;  // priority -> category id
  int32_t m_nOverallStatus = 0;
  std::wstring m_szOverallStatus;
  uint32_t m_nMaxSeverity = 0;
  int32_t m_bLoadResources = 0;
  int32_t m_nActivePackageId = 0;
  // What each step of the query took (written by GetInstalledFeatures of the personalization model).
  QueryStepTimes m_stepTimes;

  static const wchar_t kSource[];
  static const wchar_t kStateTopic[];  // "Core.Internal.Protection.State"

 private:
  // The category's display record, made with GetProtCategoryProps when missing; null on failure.
  ProtCategoryDisplay* ensureCategory(const std::wstring& categoryId, const wchar_t* function, bool logFailure);
  HRESULT insertProblem(ProtCategoryDisplay& category, ProtTypeDisplay& type, const ProtProblemDisplay& problem,
                        const GUID& providerClass);
  // The category of a type, made when missing (failures logged for `function`); null with the
  // error in `result`.
  ProtCategoryDisplay* categoryOfType(const std::wstring& typeId, const wchar_t* function, HRESULT& result);
  // The existing display record of the type's category: null, after the log record, when the
  // type has no category (its error in `result`) or its category no record (E_FAIL).
  ProtCategoryDisplay* existingCategoryOfType(const std::wstring& typeId, const wchar_t* function,
                                              const wchar_t* noCategoryMessage, const wchar_t* noRecordMessage,
                                              HRESULT& result);
  // The antivirus or firewall type shown as another vendor's product.
  HRESULT thirdPartyTypeProps(const wchar_t* typeId, const wchar_t* function, ProtTypeDisplay& display);
  // The provider's object, its failure logged as "<caller> failed to call QvCreateInstance2, ...".
  static HRESULT createProviderObject(const GUID& providerClass, Norvel::ComPtr<IQvProtectionCShim>& shim,
                                      const wchar_t* function, const wchar_t* caller);
};
