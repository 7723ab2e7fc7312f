#include "status/qv_pers_categories.h"

#include "base/qv_util_loader.h"
#include "links/json_parser.h"
#include "reply_builders.h"
#include "runtime/trust_validator.h"
#include "services/secret_mask.h"
#include "status/prot_problem_helper.h"
#include "status/prot_tables.h"
#include "status/query_reads.h"

namespace {

const wchar_t kSource[] = L"..\\..\\QWKShim\\WardkeepShim\\CQvPersCategories";

}  // namespace

long CQvPersCategories::QueryProtectionStatusState(ProtProviderMap& providers) {
  static const wchar_t kFunction[] = L"CQvPersCategories::QueryProtectionStatusState";
  NV_LOG_MASKED(1, kSource, kFunction, L"Enter - CQvPersCategories::QueryProtectionStatusState()");
  long result = static_cast<long>(NQvProtectionProblemHelper::CollectProtectionProviderInfoList(providers));
  m_stepTimes.lap(L"providers");
  if (result != 0) {
    NV_LOG_MASKED(4, kSource, kFunction, L"Failed to call CollectProtectionProviderInfoList_Help, lRet = %d",
                  static_cast<int>(result));
  } else {
    result = static_cast<long>(NQvProtectionProblemHelper::CollectProtectionProblems(providers));
    m_stepTimes.lap(L"provider_problems");
    if (result != 0) {
      NV_LOG_MASKED(4, kSource, kFunction, L"Failed to call CollectProtectionProblems_Help, lRet = %d",
                    static_cast<int>(result));
    }
  }
  NV_LOG_MASKED(1, kSource, kFunction, L"Exit - CQvPersCategories::QueryProtectionStatusState()");
  return result;
}

long CQvPersCategories::GetInstalledFeatures(std::wstring& text) {
  static const wchar_t kFunction[] = L"CQvPersCategories::GetInstalledFeatures";
  const ETWLogging::ThreadLogTiming logTiming;  // the timing record's steps leave the log writes out
  m_stepTimes.restart();
  NV_LOG_MASKED(1, kSource, kFunction, L"CQvPersCategories::GetInstalledFeatures()");
  Norvel::JSONParser result;
  {
    // One query's reads (status/query_reads.h), the providers' steps among them.
    QueryReads::PartScope reads;
    ProtProviderMap providers;
    QueryProtectionStatusState(providers);
    m_providers.swap(providers);
    CalculateProtectionStatus();
  }
  bool found = true;
  for (const auto& order : m_categoryOrder) {
    auto category = m_categories.find(order.second);
    if (category == m_categories.end()) {
      found = false;
      break;
    }
    if (category->second.visible == 0) continue;
    for (const auto& typeOrder : category->second.typeOrder) {
      auto type = category->second.types.find(typeOrder.second);
      if (type == category->second.types.end()) {
        found = false;
        break;
      }
      const ProtTypeDisplay& shown = type->second;
      if (shown.visible == 0 || shown.notInstalledView != 0 || IsEqualGUID(shown.providerClass, GUID{}) ||
          IsEqualGUID(shown.providerClass, ProtIds::kThirdPartyMarker) || shown.name.empty()) {
        continue;
      }
      Norvel::JSONParser feature;
      feature.setString(L"name", shown.name);
      feature.setString(L"link_context", shown.linkContext);
      feature.setBool(L"launch_flag", shown.launchFlags != 0);
      feature.setInt64(L"link_type", shown.linkType);
      auto configured = typeConfig().find(shown.typeId);
      if (configured != typeConfig().end()) feature.setString(L"app_id", configured->second.appId);
      result.appendJson(L"installed_features", feature.toString());
    }
    if (!found) break;
  }
  const long answered =
      found ? static_cast<long>(Quorva::setSuccessResult(result.toString(), text, 0, L""))
            : static_cast<long>(Quorva::setFailureResult(result.toString(), text, 0, L"Failed to find ProtTypeIter"));
  m_stepTimes.lap(L"answer");
  m_stepTimes.log(kSource, kFunction);
  return answered;
}

namespace Norvel {

long queryInstalledFeatures(std::wstring& text) {
  // The query's objects read their customisation as they are made: that is part of the query.
  QueryReads::Scope reads;
  CQvPersCategories categories;
  categories.m_bLoadResources = 1;
  return categories.GetInstalledFeatures(text);
}

namespace {

// What the module's queries keep from one to the next; it goes with the module.
struct KeptByTheModule {
  // The trust decisions of the files every query checks again (the provider, COM server and
  // utility libraries), while each is unchanged.
  KeptTrustDecisions trust;
  // The suite's utility library, loaded by the first query that finds it: the queries' own
  // loaders (the feature states ask it several times a query) find it loaded and take it as
  // it is.
  QvUtilLoader utility;

  long query(std::wstring& text) {
    if (utility.module() == nullptr) utility.Initialize();
    return queryInstalledFeatures(text);
  }
};

}  // namespace

std::function<long(std::wstring& text)> installedFeaturesOfModule() {
  auto kept = std::make_shared<KeptByTheModule>();
  return [kept](std::wstring& text) { return kept->query(text); };
}

}  // namespace Norvel
