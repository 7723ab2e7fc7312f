// The summary of one synchronisation run ("Core.Subscription.Sync"), how its payload is read,
// and which result alert it calls for.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace Norvel {

// The members of the last sync payload; each keeps its value until a later payload replaces it.
struct SyncResult {
  bool done = false;
  bool force = false;
  bool reboot = false;
  bool userInit = false;
  bool uninstall = false;
  bool uiMode = false;
  bool autoMode = false;
  uint32_t runError = 0;
  bool toastDisabled = false;
  std::wstring account;
  std::wstring product;
};

// Reads the payload's members in their fixed order ("done", "force", "reboot", "userInit",
// "uninstall", "uiMode", "autoMode", "runError", "toastDisabled", "account", "product") into
// `result`. The first member that is missing or of another type ends the reading with false;
// the members before it keep their new values. An empty payload, text that is no JSON (or
// beyond the parser's bounds) also gives false, with its level-4 record.
bool readSyncResult(const std::wstring& payload, SyncResult& result);

// The resource ids of the alert texts.
enum SyncAlertString : UINT {
  kFailureTitle = 18004,
  kInstallErrorTitle = 18010,
  kInstallErrorMessage = 18011,
  kUnknownTitle = 18012,
  kUnknownMessage = 18013,
  kNoNeedTitle = 18014,
  kNoNeedMessage = 18015,
  kRecommendedOk = 18030,
  kRecommendedFailure = 18031,
  kRecommendedInstallError = 18032,
  kRecommendedUnknown = 18033,
  kRecommendedNoNeed = 18034,
};

// The alert of one sync result. A text id of 0 stands for an empty text.
struct SyncAlertChoice {
  bool show = false;              // false: no alert (the run quit on a memory error)
  const wchar_t* alertId = L"";
  uint32_t kind = 0;
  uint32_t variant = 0;
  UINT title = 0;
  UINT message = 0;
  UINT recommendation = 0;
  uint32_t recordLevel = 0;       // the log-stream record of the row; 0: none
  const wchar_t* record = L"";
};

SyncAlertChoice selectSyncAlert(uint32_t runError, bool done);

}  // namespace Norvel
