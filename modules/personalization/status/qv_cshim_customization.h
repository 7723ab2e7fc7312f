// The configuration of the protection categories, their types and the problems of each type,
// read from the partner-customisation overlay of the product's settings (key "Protcat"), and
// the look-ups on it. Innermost base of the protection category model.
//
// Registry layout below "Protcat": one subkey per category id with the category values; below
// it one subkey per type id with the type values; below a type the state subkeys "installed"
// and "notinstalled" (a state key may hold "AppCode\<app code>" with the same values for that
// app code) and one subkey per problem id with "ProblemAffinity".
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

#include "status/prot_display.h"

struct ProtCategoryConfig {
  std::wstring categoryId;
  int32_t priority = -1;          // "Priority"
  int32_t visible = 1;            // "UiVisible"
  int32_t launchOnClick = 0;      // "LaunchOnClick"
  int32_t nameResourceId = -1;    // "CategoryNameResID"
  std::wstring resourceLibrary;   // "ResDll"
  int32_t resourceLibraryType = -1;  // "ResDllType"
  std::wstring style;             // "CatCSS"
};

struct ProtTypeStateConfig {
  int32_t nameResourceId = -1;         // "TypeNameResID"
  int32_t descriptionResourceId = -1;  // "TypeDescriptionResID"
  int32_t statusResourceId = -1;       // "TypeStatusResID"
  int32_t affinity = -1;               // "TypeAffinity"; bit 0 asks for the configured check
  GUID providerClass{};                // "CShimCLSID"
  int32_t linkType = -1;               // "LinkType"
  std::wstring linkContext;            // "LinkContext"
  std::wstring resourceLibrary;        // "ResDll"
  std::wstring helpContext;            // "HelpCtx"
  int32_t resourceLibraryType = -1;    // "ResDllType"
  std::wstring appId;                  // "AppID"
  int32_t visible = 1;                 // "UiVisible"
  bool present = false;                // the state key opened
  std::wstring appRegistryKey;         // "AppRegKeyPath"
  std::wstring appFolderKey;           // "AppFolderPath"
  std::wstring appFolderValue;         // "AppFolderPathIndirect"
  uint32_t launchFlags = 0;            // "LaunchFlags" (protected)
};

struct ProtTypeConfig {
  std::wstring categoryId;
  std::wstring typeId;
  int32_t priority = -1;  // "Priority"
  std::wstring appId;     // "AppID"
  ProtTypeStateConfig installed;
  ProtTypeStateConfig notInstalled;
};

struct ProtProblemConfig {
  std::wstring typeId;
  int32_t problemId = 0;
  int32_t affinity = -1;  // "ProblemAffinity"
};

class CQvQwkCShimCustomization {
 public:
  CQvQwkCShimCustomization() = default;
  virtual ~CQvQwkCShimCustomization() = default;
  CQvQwkCShimCustomization(const CQvQwkCShimCustomization&) = delete;
  CQvQwkCShimCustomization& operator=(const CQvQwkCShimCustomization&) = delete;

  // Empties the configuration and reads it again; missing configuration leaves it empty.
  void ReadCategories();
  void ReadProtTypes(const std::wstring& categoryKeyPath, const std::wstring& categoryId);
  void ReadProtTypeState(const std::wstring& stateKeyPath, ProtTypeStateConfig& state);
  void ReadProtProblems(const std::wstring& typeKeyPath, const std::wstring& typeId);

  // The configured "ProblemAffinity" of the pair (unless -1), else the built-in default: 0, or
  // E_FAIL with `affinity` untouched when neither knows the pair.
  HRESULT GetProblemAffinity(const std::wstring& typeId, int32_t problemId, int32_t& affinity) const;
  // The configured priority: 0, or E_FAIL when the type is not configured or its priority is -1.
  HRESULT GetProtTypePriority(const std::wstring& typeId, int32_t& priority) const;
  // The configured category of the type, else the built-in one: 0, or E_FAIL.
  HRESULT GetProtCategoryFromProtType(const std::wstring& typeId, std::wstring& categoryId) const;

  // The configuration over a category's display record (priority, visibility, style, name).
  HRESULT ApplyCategoryConfig(const std::wstring& categoryId, ProtCategoryDisplay& display) const;
  // A type's installed state (or, without one, its not-installed state) over its display record:
  // 0, E_FAIL when nothing applies, or the error of loading the state's resource library.
  HRESULT ApplyInstalledStateConfig(const std::wstring& typeId, ProtTypeDisplay& display) const;
  HRESULT ApplyNotInstalledStateConfig(const std::wstring& typeId, ProtTypeDisplay& display) const;

  const std::map<std::wstring, ProtCategoryConfig>& categoryConfig() const { return categories_; }
  const std::map<std::wstring, ProtTypeConfig>& typeConfig() const { return types_; }
  std::map<std::wstring, ProtTypeConfig>& typeConfig() { return types_; }
  const std::map<std::wstring, ProtProblemConfig>& problemConfig() const { return problems_; }

  static const wchar_t kProtcatKey[];  // "Protcat"
  static const wchar_t kCompanyFallback[];  // "Quorva " (used when string 35030 does not load)
  static constexpr UINT kCompanyNameId = 35030;

 private:
  HRESULT applyState(const ProtTypeStateConfig& state, const ProtTypeConfig& type, ProtTypeDisplay& display) const;

  std::map<std::wstring, ProtCategoryConfig> categories_;
  std::map<std::wstring, ProtTypeConfig> types_;
  std::map<std::wstring, ProtProblemConfig> problems_;
};
