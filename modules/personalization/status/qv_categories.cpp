// The category model's own members and the query that runs every step in order.
#include "status/qv_categories.h"

#include <cwchar>

#include "services/secret_mask.h"
#include "status/customization_flags.h"
#include "status/prot_tables.h"
#include "status/query_reads.h"
#include "suite/packages_infor.h"

const wchar_t CQvCategories::kSource[] = L"..\\..\\QWKShim\\WardkeepShim\\CQvCategories";

namespace {

bool sameType(const std::wstring& a, const wchar_t* b) { return _wcsicmp(a.c_str(), b) == 0; }

}  // namespace

CQvCategories::CQvCategories() = default;

CQvCategories::~CQvCategories() = default;

// A type or problem that is not found also gives 0, but then the hook is not called. Only the
// first match goes: the same problem reported by a second provider stays.
long CQvCategories::RemoveProtProblem(const std::wstring& typeId, uint32_t problemId) {
  CQvLockGuard guard(this);
  for (auto& provider : m_providers) {
    for (auto& type : provider.second.types) {
      if (_wcsicmp(type.first.c_str(), typeId.c_str()) != 0) continue;
      auto problem = type.second.problems.find(static_cast<int32_t>(problemId));
      if (problem == type.second.problems.end()) continue;
      type.second.problems.erase(problem);
      // The iterators are not used after the erase, so the lock can be given up before the hook
      // runs.
      guard.Unlock();
      RefreshHook();
      return 0;
    }
  }
  return 0;
}

// Starts from the state without problems and lets each reported problem lower it, so nothing
// carries over from an earlier query. When several problems set m_nAVRealtimeState, the one
// visited last decides. Problem 262 is noted for any type, the other ids only for the antivirus or
// firewall type.
void CQvCategories::SetProviderFlags() {
  m_bSuiteAVPresent = 0;
  m_nAVRealtimeState = 1;
  m_bAVDefinitionsOk = 1;
  m_bAVUpdateOk = 1;
  m_bAVSupportProblem = 0;
  m_bSuiteFWPresent = 0;
  m_bFirewallOn = 1;
  m_bAVSupportProblem2 = 0;
  m_bAnyProblem262 = 0;
  for (const auto& provider : m_providers) {
    for (const auto& type : provider.second.types) {
      const bool antivirus = sameType(type.first, ProtIds::kAntivirus);
      const bool firewall = sameType(type.first, ProtIds::kFirewall);
      if (antivirus) m_bSuiteAVPresent = 1;
      if (firewall) m_bSuiteFWPresent = 1;
      for (const auto& problem : type.second.problems) {
        const int32_t id = problem.first;
        if (id == 262) m_bAnyProblem262 = 1;
        if (antivirus) {
          if (id == 256) m_nAVRealtimeState = 0;
          if (id == 265 || id == 266) m_nAVRealtimeState = 2;
          if (id == 267) m_nAVRealtimeState = 3;
          if (id == 257) m_bAVDefinitionsOk = 0;
          if (id == 258 || id == 262 || id == 263) m_bAVUpdateOk = 0;
          if (id == 263) m_bAVSupportProblem = m_bAVSupportProblem2 = 1;
        }
        if (firewall && id == static_cast<int32_t>(ProtIds::kFirewallOff)) m_bFirewallOn = 0;
      }
    }
  }
}

// Needs the flags of SetProviderFlags: a realtime state of 1 means that none of 256, 265, 266 and
// 267 was reported. With 256 and 257 both present the state is 0, so 257 is erased and 256 stays.
// m_bAVDefinitionsOk remains 0, as it was set before the erase.
void CQvCategories::RemoveDuplicateAVProblem() {
  if (!m_bSuiteAVPresent || m_nAVRealtimeState == 1) return;
  for (auto& provider : m_providers) {
    for (auto& type : provider.second.types) {
      if (!sameType(type.first, ProtIds::kAntivirus)) continue;
      if (type.second.problems.erase(257) != 0) return;
    }
  }
}

// Clears what a query builds for display. m_providers is left alone because it is the query's
// input, filled beforehand.
void CQvCategories::ResetDisplayData() {
  m_categories.clear();
  m_categoryOrder.clear();
  m_protectionAlerts.clear();
  m_informationAlerts.clear();
  m_bUrgentProblem = 0;
  m_bRealtimeProblem = 0;
  m_bProblem267 = 0;
}

long CQvCategories::CalculateProtectionStatus() {
  static const wchar_t kFunction[] = L"CQvCategories::CalculateProtectionStatus";
  QueryStepTimes& times = m_stepTimes;
  // What the steps ask several times is read once for this query.
  QueryReads::PartScope reads;
  ResetDisplayData();
  // Must come before the display steps, which pass this id to LoadPkgString to choose a package's
  // texts.
  m_nActivePackageId = static_cast<int32_t>(GetActivePackage());
  // A lap names the step that has just ended. The clock is not restarted here, so this first one
  // also holds the time since the last lap or restart.
  times.lap(L"active_package");
  if (m_bLoadResources) {
    DWORD loaded = m_QvVORPLocale.Initialize(nullptr, 0);
    // A failed load does not end the query; GetProtCategoryProps, for one, has a fallback for the
    // company name.
    if (loaded != 0) NV_LOG_MASKED(4, kSource, kFunction, L"Failed to load the resource libraries, lRet = %d", loaded);
    times.lap(L"load_resources");
  }
  ReadCategories();
  times.lap(L"configuration");
  // The order matters: the flags are read from the reported problems, and the duplicate's removal
  // depends on those flags.
  SetProviderFlags();
  RemoveDuplicateAVProblem();
  QueryProductStates();
  times.lap(L"product_states");
  CalculateProtCategoryDisplayProperties();
  times.lap(L"category_display");
  CalculateProtTypeDisplayProperties();
  times.lap(L"type_display");
  CalculateProtProblemDisplayProperties();
  times.lap(L"problem_display");
  InsertTradeupNotification();
  times.lap(L"tradeup");
  InsertStatusProblems();
  InsertActivityAlerts();
  times.lap(L"status_problems");
  InsertPersonalizationProtType();
  InsertInstalledAppTypes();
  if (IsOemPType2()) AddInformationAlert(ProtIds::kNullType, 64, GUID{});
  SortCategoriesAndTypes();
  times.lap(L"app_types");
  GenerateInfovizBoxes();
  times.lap(L"boxes");
  SetOverAllStatusString();
  times.lap(L"overall_status");
  RefreshRotationStats();
  times.lap(L"rotation_stats");
  CalcSecurityStatusRegCache();
  times.lap(L"status_record");
  // The same flag guards loading and unloading, so libraries loaded by someone else stay loaded. A
  // new step that takes strings from m_QvVORPLocale belongs above this point.
  if (m_bLoadResources) {
    m_QvVORPLocale.Unload();
    times.lap(L"unload_resources");
  }
  SaveStatusMessage();
  times.lap(L"status_message");
  PublishProtectionStatus();
  times.lap(L"publish_state");
  return 0;
}
