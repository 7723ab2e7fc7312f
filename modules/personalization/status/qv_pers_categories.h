// The protection category model as the personalization module uses it: one object per
// "Core.Pers.GetInstalledFeatures" request collects the providers' reports, runs one query and
// answers the installed features.
#pragma once

#include <functional>
#include <string>

#include "status/qv_categories.h"

class CQvPersCategories : public CQvCategories {
 public:
  CQvPersCategories() = default;
  ~CQvPersCategories() override = default;

  long FirstHook() override { return 0; }
  long SecondHook() override { return 0; }
  long ThirdHook() override { return 0; }
  long RefreshHook() override { return 0; }

  // Runs the query and writes the answer of "Core.Pers.InstalledFeatures" (the shown types in
  // display order and the result members). Returns the answer builder's result.
  long GetInstalledFeatures(std::wstring& text);
  // The providers and their problems: 0 or the first failing step's error.
  long QueryProtectionStatusState(ProtProviderMap& providers);
};

namespace Norvel {

// One request's installed features: a model made for it with its resource libraries loaded
// for the query, asked once and destroyed. 0 with the answer text.
long queryInstalledFeatures(std::wstring& text);
// The installed features of a module's requests: each call runs queryInstalledFeatures. What
// the queries may keep from one to the next lives as long as the function: the trust decisions
// of unchanged files (runtime/trust_validator.h, KeptTrustDecisions).
std::function<long(std::wstring& text)> installedFeaturesOfModule();

}  // namespace Norvel
