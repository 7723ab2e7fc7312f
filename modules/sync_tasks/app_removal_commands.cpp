/*
 * Matches requested application ids against the installed ones through a case-folded key and
 * builds the argument lists for removing one. Both sides pass the same character check first, so
 * an id that reaches the selection is plain letters and digits.
 */
#include "app_removal_commands.h"

#include <cwctype>
#include <unordered_map>
#include <unordered_set>

namespace Norvel {

namespace {

std::wstring folded(const std::wstring& id) {
  std::wstring lower = id;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  return lower;
}

}  // namespace

bool isPassableAppId(const std::wstring& appId) {
  if (appId.empty()) return false;
  // Explicit ASCII ranges, since iswalnum would follow the locale. Spaces, quotes, slashes and
  // dashes all fail.
  for (wchar_t c : appId) {
    bool letter = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
    bool digit = c >= L'0' && c <= L'9';
    if (!letter && !digit) return false;
  }
  return true;
}

RemovalSelection selectRemovals(const std::vector<std::wstring>& requested, const std::vector<std::wstring>& installed) {
  // The installed applications by their folded id (only passable ones can be removed).
  std::unordered_map<std::wstring, const std::wstring*> byId;
  for (const std::wstring& id : installed) {
    // The map points into the caller's list, which outlives it; of two ids differing in case the
    // first is kept.
    if (isPassableAppId(id)) byId.emplace(folded(id), &id);
  }
  RemovalSelection selection;
  std::unordered_set<std::wstring> chosen;
  for (const std::wstring& id : requested) {
    if (!isPassableAppId(id)) {
      ++selection.notInstalled;
      continue;
    }
    const std::wstring key = folded(id);
    // With "AbC1" installed, the request "abc1", "ABC1", "x-1" yields the id "AbC1", one repeated
    // and one not installed.
    auto found = byId.find(key);
    if (found == byId.end()) {
      ++selection.notInstalled;
    } else if (!chosen.insert(key).second) {
      ++selection.repeated;
    } else {
      selection.ids.push_back(*found->second);
    }
  }
  return selection;
}

std::vector<std::wstring> installSnapshotArguments(const std::wstring& appId) {
  return {L"/removeproduct", L"default", appId};
}

std::vector<std::wstring> statusReporterArguments(const std::wstring& appId) { return {L"/silentuninstallone", appId}; }

}  // namespace Norvel
