/*
 * Turns the JSON report of a finished synchronisation into a SyncResult, and maps its error code
 * and done flag to the alert to show. The two functions share no state; selectSyncAlert is a pure
 * lookup on the values passed in.
 */
#include "sync_result.h"

#include "base/logging.h"
#include "payload_readers.h"
#include "plan_events_log.h"

namespace Norvel {

bool readSyncResult(const std::wstring& payload, SyncResult& result) {
  static const wchar_t kFunction[] = L"Norvel::PlanEventsImpl::ProcessInfoSyncData";
  if (payload.empty()) {
    PE_LOG(ETWLogging::LevelError, kFunction, L"Payload is empty, not valid JSON");
    return false;
  }
  PayloadDocument document;
  unsigned error = 0;
  if (!parseJsonText(payload, document, error)) {
    logInvalidPayload(kFunction, __LINE__, error);
    return false;
  }
  // The chain stops at the first member that cannot be read, so all of them are required. Members
  // before it may already be stored, so a result is to be used only after true.
  return getBoolMember(document, L"done", result.done) && getBoolMember(document, L"force", result.force) &&
         getBoolMember(document, L"reboot", result.reboot) && getBoolMember(document, L"userInit", result.userInit) &&
         getBoolMember(document, L"uninstall", result.uninstall) && getBoolMember(document, L"uiMode", result.uiMode) &&
         getBoolMember(document, L"autoMode", result.autoMode) &&
         getUIntMember(document, L"runError", result.runError) &&
         getBoolMember(document, L"toastDisabled", result.toastDisabled) &&
         getStringMember(document, L"account", result.account) &&
         getStringMember(document, L"product", result.product);
}

SyncAlertChoice selectSyncAlert(uint32_t runError, bool done) {
  // The done flag matters only for code 0: 0 with done gives the OK choice, 0 without it the
  // failure choice, while 232 gives the same choice either way.
  switch (runError) {
    case 0:
      if (done) {
        return {true, L"86E7F4CD-9AA2-4757-AC75-B3A2B836D464", 3, 1, kNoNeedTitle, kNoNeedMessage, kRecommendedOk,
                ETWLogging::LevelNormal, L"Sync. task done (OK)"};
      }
      return {true, L"3D29AF7B-F6E5-4db0-BFA6-C41D8E7E1D21", 2, 1, kFailureTitle, 0, kRecommendedFailure,
              ETWLogging::LevelNormal, L"Sync. task done (Failed)"};
    case 8:
      return {false, L"", 0, 0, 0, 0, 0, ETWLogging::LevelError, L"Emergency quit after memory allocation error"};
    case 232:
      // The trailing log level and log text are left out here and in the cases below, so they take
      // their default values.
      return {true, L"B5C77E69-F4B9-4ccb-AC88-35F29D742A7E", 3, 1, kNoNeedTitle, kNoNeedMessage, kRecommendedNoNeed};
    case 4312:
      return {true, L"271F100C-E996-4ec6-A250-C0F20EBB8647", 2, 2, kInstallErrorTitle, kInstallErrorMessage,
              kRecommendedInstallError};
    default:
      return {true, L"C9F5668D-F470-4310-B5A9-F3C2CF5FF19B", 2, 2, kUnknownTitle, kUnknownMessage,
              kRecommendedUnknown};
  }
}

}  // namespace Norvel
