// The suite's installed packages as the registry describes them (HKLM
// "SOFTWARE\Quorva\QWK\Packages", 64-bit view): the active (UI) packages, each package's
// features (app codes) and switched-on additional features, and the app id of an app code.
// Read anew by every construction; an object belongs to the function that made it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CQvPackagesInfor {
 public:
  // Reads the registry (Init); a failure leaves the containers empty or partly filled.
  CQvPackagesInfor();
  ~CQvPackagesInfor();
  CQvPackagesInfor(const CQvPackagesInfor&) = delete;
  CQvPackagesInfor& operator=(const CQvPackagesInfor&) = delete;

  uint32_t Init();

  // The app code (as stored) of an app id in the first active package: 0, or 87 when not found.
  uint32_t AppCodeFromAppID(const std::wstring& appId, std::wstring& appCode) const;
  // Non-zero when the app code belongs to the first active package (87 counts as yes).
  uint32_t IsFeatureInActivePackage(const std::wstring& appCode) const;
  // 1 or 0: whether the first active package's features hold the id (any case); 87 when there
  // is no active package or it has no feature list.
  uint32_t FindFeatureInActivePackage(const std::wstring& featureId) const;

  const std::vector<std::wstring>& activePackages() const { return activePackages_; }
  const std::map<std::wstring, std::vector<std::wstring>>& featuresByPackage() const { return features_; }
  const std::map<std::wstring, std::vector<std::wstring>>& additionalFeaturesByPackage() const {
    return additionalFeatures_;
  }
  // "<package id>:<app id>" in lower case -> the app code as stored.
  const std::map<std::wstring, std::wstring>& featureByKey() const { return featureByKey_; }

 private:
  std::vector<std::wstring> activePackages_;
  std::map<std::wstring, std::vector<std::wstring>> features_;
  std::map<std::wstring, std::vector<std::wstring>> additionalFeatures_;
  std::map<std::wstring, std::wstring> featureByKey_;
};

// The app id of an app code: its "AppID" under Packages\AppCode\<code> in lower case, else
// "pzn" for "wev", "xry" for "xryd", "juwt" for "juwtp" (any case), else the code in lower
// case. Returns 0.
uint32_t MapAppCodeToAppId(std::wstring appCode, std::wstring& appId);

// The number held by "activeuipackages", else by "activepackages"; 0 when neither gives one.
uint32_t GetActivePackage();
