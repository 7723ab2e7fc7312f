// The display records of the protection category model: a category of the home page, a
// protection type in it, a problem of a type. Each computation starts from a fresh record.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ProtProblemDisplay {
  std::wstring typeId;
  int32_t problemId = 0;
  uint32_t severity = 0;  // 1 or 2 (2 for the problems the module adds)
  int32_t affinity = 0;   // bit set, see ProtAffinity
  std::wstring title;
  std::wstring titleRightText;
  std::wstring description;
  std::wstring summaryText;
  std::wstring linkContext;
  int32_t linkType = 0;
};

struct ProtTypeDisplay {
  std::wstring typeId;
  int32_t priority = 0;
  uint32_t severity = 0;  // highest severity of the type's counted problems
  std::wstring name;
  std::wstring statusText;
  std::wstring description;
  std::wstring linkContext;
  int32_t linkType = 0;
  std::wstring extraText;
  int32_t extraValue = 0;
  std::wstring helpContext;
  std::vector<std::wstring> problemTexts;
  int32_t notInstalledView = 0;
  int32_t statusOverridden = 0;
  int32_t visible = 1;
  GUID providerClass{};
  int32_t launchFlags = 0;
  int32_t nSpinIconState = 0;
};

struct ProtCategoryDisplay {
  std::wstring categoryId;
  int32_t priority = 0;
  std::wstring name;
  int32_t visible = 1;  // like a type's: provider types show until the configuration hides them
  int32_t complete = 1;
  int32_t launchOnClick = 0;
  std::wstring style;
  std::map<std::wstring, ProtProblemDisplay> problems;  // type id + "_" + problem id
  std::map<std::wstring, ProtTypeDisplay> types;        // type id
  std::multimap<int32_t, std::wstring> typeOrder;       // priority -> type id
  std::multimap<uint32_t, std::wstring> problemOrder;   // severity -> problem key
};

// Affinity bits of a problem.
namespace ProtAffinity {
constexpr int32_t kProtectionAlert = 0x2;
constexpr int32_t kInformationAlert = 0x4;
constexpr int32_t kCountsForStatus = 0x8;
constexpr int32_t kAlertLinkSettings = 0x10;
constexpr int32_t kAlertLinkIgnore = 0x20;
constexpr int32_t kSummaryIsStatus = 0x100;
constexpr int32_t kSummaryIsProblemText = 0x200;
constexpr int32_t kReplacesTypeTexts = 0x400;
constexpr int32_t kDoesNotRaiseSeverity = 0x301;
}  // namespace ProtAffinity
