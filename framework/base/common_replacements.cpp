/*
 * Expands $(...) macros inside a text. Each replace scans from left to right and looks a macro up
 * in the caller's table first, then in the built-in one. Table entries are functions run at each
 * hit, so paths and platform are fetched at that moment through the objects kept in _Impl. The
 * counts there restart with every replace, so getReplaceCounts describes the latest call.
 */
#include "base/common_replacements.h"

#include <regex>
#include <unordered_map>

#include "base/host_path_parts.h"

namespace Tessel {

struct CommonReplacements::_Impl {
  std::shared_ptr<ShlObjAPI> shell;
  std::shared_ptr<OSInfo> osInfo;
  uint64_t found = 0;
  uint64_t replaced = 0;
};

namespace {

using TableProvider = std::wstring (*)(CommonReplacements::_Impl&);

std::wstring platformName(CommonReplacements::_Impl& impl) {
  switch (impl.osInfo->getPlatform()) {
    case PlatformWin32: return L"win32";
    case PlatformX64: return L"x64";
    case PlatformUnknown: return L"PlatformUnknown";
  }
  // Reached by a value outside the cases; the empty result makes replace keep the macro.
  return std::wstring();
}

// With the flags as a template argument, each combination is a plain function that fits
// TableProvider.
template <uint8_t Flags>
std::wstring hostPath(CommonReplacements::_Impl&) {
  return appPathPart(Flags);
}

template <const KNOWNFOLDERID& Id>
std::wstring knownFolder(CommonReplacements::_Impl& impl) {
  return knownFolderPath(*impl.shell, Id);
}

const std::wregex& macroPattern() {
  // The name may not contain "$", "(" or ")", so in "$($(App.Name))" only the inner macro matches,
  // and "$()" does not match at all.
  static const std::wregex pattern(L"\\$\\([^$()]+\\)", std::regex::ECMAScript);
  return pattern;
}

// Keys include the "$(" and ")" and are compared by exact case, so "$(app.name)" counts as
// unknown.
const std::unordered_map<std::wstring, TableProvider>& macroTable() {
  static const std::unordered_map<std::wstring, TableProvider> table = {
      {L"$(OS.Platform)", platformName},
      {L"$(App.Binary)", hostPath<AppPathName | AppPathExtension>},
      {L"$(App.Name)", hostPath<AppPathName>},
      {L"$(App.Folder)", hostPath<AppPathDrive | AppPathFolder>},
      {L"$(App.Path)", hostPath<AppPathDrive | AppPathFolder | AppPathName | AppPathExtension>},
      {L"$(FOLDERID_Profile)", knownFolder<FOLDERID_Profile>},
      {L"$(FOLDERID_Desktop)", knownFolder<FOLDERID_Desktop>},
      {L"$(FOLDERID_Documents)", knownFolder<FOLDERID_Documents>},
      {L"$(FOLDERID_LocalAppDataLow)", knownFolder<FOLDERID_LocalAppDataLow>},
      {L"$(FOLDERID_LocalAppData)", knownFolder<FOLDERID_LocalAppData>},
      {L"$(FOLDERID_RoamingAppData)", knownFolder<FOLDERID_RoamingAppData>},
      {L"$(FOLDERID_ProgramData)", knownFolder<FOLDERID_ProgramData>},
      {L"$(FOLDERID_ProgramFiles)", knownFolder<FOLDERID_ProgramFiles>},
      {L"$(FOLDERID_ProgramFilesX64)", knownFolder<FOLDERID_ProgramFilesX64>},
      {L"$(FOLDERID_ProgramFilesX86)", knownFolder<FOLDERID_ProgramFilesX86>},
      {L"$(FOLDERID_ProgramFilesCommon)", knownFolder<FOLDERID_ProgramFilesCommon>},
      {L"$(FOLDERID_ProgramFilesCommonX64)", knownFolder<FOLDERID_ProgramFilesCommonX64>},
      {L"$(FOLDERID_ProgramFilesCommonX86)", knownFolder<FOLDERID_ProgramFilesCommonX86>},
  };
  return table;
}

// Built with the deliverable's static initialisation, before any entry point runs.
const bool kTablesBuilt = (macroPattern(), macroTable(), true);

}  // namespace

CommonReplacements::CommonReplacements(std::shared_ptr<ShlObjAPI> shell, std::shared_ptr<OSInfo> osInfo)
    : impl_(std::make_shared<_Impl>()) {
  (void)kTablesBuilt;
  impl_->shell = shell ? std::move(shell) : std::make_shared<ShlObjAPI>();
  impl_->osInfo = osInfo ? std::move(osInfo) : std::make_shared<OSInfo>();
}

bool CommonReplacements::replace(std::wstring& text, const ExtraReplacements& extra) {
  std::wstring work;
  // The iterators below point into work, which stays unchanged while text is rebuilt from empty.
  work.swap(text);
  impl_->found = 0;
  impl_->replaced = 0;
  std::wsmatch match;
  std::wstring::const_iterator from = work.cbegin();
  while (std::regex_search(from, work.cend(), match, macroPattern())) {
    ++impl_->found;
    const std::wstring macro = match.str(0);
    std::wstring value;
    auto own = extra.find(macro);
    if (own != extra.end()) {
      // An entry of the caller's without a function still hides the built-in one, and the macro
      // then stays as written.
      if (own->second) value = own->second();
    } else {
      auto entry = macroTable().find(macro);
      value = entry != macroTable().end() ? entry->second(*impl_) : macro;
    }
    if (value.empty()) value = macro;  // a macro is never replaced by nothing
    // Only a changed macro counts: one expanded macro and one unknown give found 2 and replaced 1.
    if (value != macro) ++impl_->replaced;
    text.append(from, match[0].first);
    text += value;
    // The search goes on behind the macro in the source text, so macros inside an inserted value
    // are not expanded and can't cause an endless loop.
    from = match[0].second;
  }
  text.append(from, work.cend());
  return true;
}

bool CommonReplacements::replace(std::wstring& text) { return replace(text, ExtraReplacements()); }

std::pair<uint64_t, uint64_t> CommonReplacements::getReplaceCounts() { return {impl_->found, impl_->replaced}; }

}  // namespace Tessel
