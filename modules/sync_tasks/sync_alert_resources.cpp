/*
 * Fills one process-wide set of alert texts, language and width from two sources: the locale
 * loader for the strings and CQvUiConfig for the language and size. LoadSyncAlertResources
 * overwrites the set in place, and text() later looks a string up by its id. There is no lock
 * around the set.
 */
#include "sync_alert_resources.h"

#include "links/product_paths.h"
#include "links/qv_vorp_locale2.h"
#include "qv_ui_config.h"
#include "sync_result.h"

namespace Norvel {
namespace {

constexpr DWORD kStringChars = 520;
constexpr size_t kLanguageChars = 259;
constexpr DWORD kFolderChars = 260;
constexpr wchar_t kConfigurationFile[] = L"qwkuicfg.dat";

struct AlertString {
  UINT id;
  const wchar_t* name;
};
// The position of a row is also the index into SyncAlertResources::texts, for loading and lookup
// alike, so both loops must run over this table in the same order.
constexpr AlertString kAlertStrings[12] = {
    {kFailureTitle, L"IDS_OPALITH_ALERT_QVSYNC_FAILURE_TITLE"},
    {kInstallErrorTitle, L"IDS_OPALITH_ALERT_QVSYNC_INSTERR_TITLE"},
    {kInstallErrorMessage, L"IDS_OPALITH_ALERT_QVSYNC_INSERR_MESSAGE"},
    {kUnknownTitle, L"IDS_OPALITH_ALERT_QVSYNC_UNKN_TITLE"},
    {kUnknownMessage, L"IDS_OPALITH_ALERT_QVSYNC_UNKN_MESSAGE"},
    {kNoNeedTitle, L"IDS_OPALITH_ALERT_QVSYNC_NONEED_TITLE"},
    {kNoNeedMessage, L"IDS_OPALITH_ALERT_QVSYNC_NONEED_MESSAGE"},
    {kRecommendedOk, L"IDS_OPALITH_ALERT_RECOMMENDED_QVSYNC_OK"},
    {kRecommendedFailure, L"IDS_OPALITH_ALERT_RECOMMENDED_QVSYNC_FAILURE"},
    {kRecommendedInstallError, L"IDS_OPALITH_ALERT_RECOMMENDED_QVSYNC_INSERR"},
    {kRecommendedUnknown, L"IDS_OPALITH_ALERT_RECOMMENDED_QVSYNC_UNKN"},
    {kRecommendedNoNeed, L"IDS_OPALITH_ALERT_RECOMMENDED_QVSYNC_NONEED"},
};

std::wstring configurationPath() {
  wchar_t folder[kFolderChars] = L"";
  if (QvGetQwkInstallDir(folder, kFolderChars) != 0) return kConfigurationFile;
  std::wstring path = std::wstring(folder) + kConfigurationFile;
  // A path of 260 characters or more leaves no room for a terminator in a buffer of that size, so
  // the bare file name is used, as when the folder is unknown.
  return path.size() < kFolderChars ? path : std::wstring(kConfigurationFile);
}

}  // namespace

std::wstring SyncAlertResources::text(UINT id) const {
  for (size_t i = 0; i < 12; ++i) {
    if (kAlertStrings[i].id == id) return texts[i];
  }
  return std::wstring();
}

SyncAlertResources& syncAlertResources() {
  static SyncAlertResources resources;
  return resources;
}

bool LoadSyncAlertResources() {
  SyncAlertResources& resources = syncAlertResources();
  CQvVORPLocale2 locale;
  // Returns before anything is written, so the values of the previous load stay.
  if (locale.Initialize(nullptr, 0) != 0) return false;
  CQvUiConfig configuration;
  if (configuration.Open(configurationPath().c_str()) != 0) {
    resources.language = L"en-us";
  } else {
    const wchar_t* language = configuration.QueryLanguage();
    // The pointer belongs to configuration, so the text is copied before Close() below. The
    // bounded count stops at 260, which is enough to tell that a name is over the limit of 259.
    resources.language =
        language != nullptr && wcsnlen(language, kLanguageChars + 1) <= kLanguageChars ? language : L"en-us";
    int32_t width = 0;
    int32_t detailsHeight = 0;
    // The two numbers succeed or fail together, so an unreadable details height also replaces a
    // readable width by the default.
    if (configuration.ReadSyncAlertSize(&width, &detailsHeight) != 0) width = kDefaultAlertWidth;
    resources.width = width;
  }
  for (size_t i = 0; i < 12; ++i) {
    wchar_t buffer[kStringChars] = L"";
    if (locale.LoadString(kAlertStrings[i].id, buffer, kStringChars) == 0) {
      resources.texts[i] = buffer;
    } else {
      resources.texts[i] = std::wstring(kAlertStrings[i].name) + L" is missing";
    }
  }
  configuration.Close();
  locale.Unload();
  return true;
}

}  // namespace Norvel
