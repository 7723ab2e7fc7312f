// The module's own status rules and the overall security status: its text, the protected
// "SecurityStatus" record and the protection state on the bus.
#include <atomic>
#include <cwchar>
#include <new>
#include <vector>

#include "base/com_owners.h"
#include "base/qv_registry.h"
#include "links/json_parser.h"
#include "runtime/message.h"
#include "runtime/message_bus_client.h"
#include "runtime/module_status.h"
#include "services/secret_mask.h"
#include "status/prot_tables.h"
#include "status/query_reads.h"
#include "status/qv_categories.h"
#include "status/qv_metro_message_saver.h"
#include "status/security_status_record.h"
#include "suite/qv_light_weight_api_wrapper.h"
#include "suite/qv_task.h"

const wchar_t CQvCategories::kStateTopic[] = L"Core.Internal.Protection.State";

namespace {

#define CATEGORIES_LOG(level, function, ...) NV_LOG_MASKED(level, CQvCategories::kSource, function, __VA_ARGS__)

// The last state this process published (0 before any); read and written by the worker only.
std::atomic<int> g_lastPublishedState{0};

// This is both the size of the status text buffers and the limit passed to LoadString, so the two
// must stay the same number.
constexpr DWORD kStatusChars = 260;

// A statistic of the lightweight library as a 32-bit number, when it is one.
bool statistic(const wchar_t* name, uint32_t& value) {
  // The value is written only when the read returns exactly 0 and the data is VT_UI4. A success
  // code other than 0, or another variant type, leaves the caller's number as it was.
  Norvel::UniqueVariant data;
  QvStatisticRecord record{};
  HRESULT hr = QueryReads::statistic(L"FWJ\\Activity\\LastScan", name, data.put(), &record);
  const bool taken = hr == 0 && data.get().vt == VT_UI4;
  if (taken) value = data.get().ulVal;
  return taken;
}

}  // namespace

// Gives 0 until the first successful publish. After that it gives the mapped state 1, 2 or 3 that
// PublishProtectionStatus stored, not the value of m_nOverallStatus.
int CQvCategories::lastPublishedState() { return g_lastPublishedState.load(); }

// Adds the problems this module decides by itself, without a provider reporting them. They go
// through InsertQWKAddOnProblem into ApplyProblemToType and can raise m_nMaxSeverity.
// CalculateProtProblemDisplayProperties sets that field back to 0, so this has to run after it and
// before SetOverAllStatusString.
long CQvCategories::InsertStatusProblems() {
  const GUID none{};
  if (m_bSuiteAVPresent) {
    InsertInstalledNotInstalledProtType(ProtIds::kManualScan, 0, none);
    InsertInstalledNotInstalledProtType(ProtIds::kScheduledScan, 0, none);
    // A scheduled-scan task that cannot be read counts the same as a disabled one: both give the
    // problem with severity 2.
    CQvTask task(ProtIds::kScheduledScanTask);
    if (!task.Read() || task.IsDisabled()) {
      InsertQWKAddOnProblem(ProtIds::kScheduledScan, static_cast<int32_t>(ProtIds::kNoScheduledScan), 2, none);
    }
  } else if (m_thirdPartyAV.state == STAT_DISABLED) {
    // A known antivirus that is switched off gets its own problem. Any other state except
    // STAT_ENABLED, such as none found, is reported as no antivirus at all.
    InsertQWKAddOnProblem(ProtIds::kAntivirus, static_cast<int32_t>(ProtIds::kOtherAntivirusOff), 2, none);
  } else if (m_thirdPartyAV.state != STAT_ENABLED) {
    InsertQWKAddOnProblem(ProtIds::kAntivirus, static_cast<int32_t>(ProtIds::kNoAntivirus), 2, none);
  }
  if (!m_bSuiteFWPresent) {
    // A disabled third-party firewall is reported whatever the Windows firewall says. The Windows
    // firewall is consulted only when the third-party state is neither disabled nor enabled.
    if (m_thirdPartyFW.state == STAT_DISABLED) {
      InsertQWKAddOnProblem(ProtIds::kFirewall, static_cast<int32_t>(ProtIds::kOtherFirewallOff), 2, none);
    } else if (m_thirdPartyFW.state != STAT_ENABLED && m_windowsFW.state != STAT_ENABLED) {
      InsertQWKAddOnProblem(ProtIds::kFirewall, static_cast<int32_t>(ProtIds::kNoFirewall), 2, none);
    }
  }
  // With the view argument 0 this only fills gaps: a type that is already in the tree keeps its
  // properties.
  for (const wchar_t* type : {ProtIds::kUpdate, ProtIds::kUpdateSettings, ProtIds::kMyAccount}) {
    InsertInstalledNotInstalledProtType(type, 0, none);
  }
  return 0;
}

// Adds the activity alert only when the flag is due and the app is installed. Otherwise the
// cleanup figures are not touched.
long CQvCategories::InsertActivityAlerts() {
  int32_t due = 0;
  GetSwabbixScanCompletedAlertFlag(due);
  if (!due || !QueryReads::appInstalled(L"HYL")) return 0;
  // Both figures are cleared first because statistic leaves its output alone on failure. Without
  // this, a failed read would show the figure of an earlier query.
  m_nLastCleanupSize = 0;
  m_nLastCleanupItems = 0;
  const bool size = statistic(L"TotalLastScanSize", m_nLastCleanupSize);
  const bool items = statistic(L"TotalLastScanItems", m_nLastCleanupItems);
  // One readable figure is enough for the alert; the other one then stays 0.
  if (size || items) AddInformationAlert(ProtIds::kActivity, 51, GUID{});
  return 0;
}

// Turns m_nMaxSeverity and the realtime flags into the overall code and its text, so it must run
// after the last problem is applied. For example, severity 1 with problem 267 gives 5, severity 1
// with only 266 gives 2, and severity 2 gives 0. Problem 265 alone does not raise m_nMaxSeverity,
// so it ends in the first branch with code 1.
long CQvCategories::SetOverAllStatusString() {
  static const wchar_t kFunction[] = L"CQvCategories::SetOverAllStatusString";
  std::vector<wchar_t> text(kStatusChars, L'\0');
  if (m_nMaxSeverity == 0) {
    m_nOverallStatus = 1;
    std::vector<wchar_t> action(kStatusChars, L'\0');
    // A failed load is turned into an empty string, so nothing left in the buffer can reach the
    // status text.
    if (m_QvVORPLocale.LoadString(2411, action.data(), kStatusChars) != 0) action[0] = L'\0';
    if (m_QvVORPLocale.LoadString(2002, text.data(), kStatusChars, L"%ACTION%", action.data()) != 0) text[0] = L'\0';
  } else if (m_nMaxSeverity == 1 && m_bRealtimeProblem) {
    m_nOverallStatus = m_bProblem267 ? 5 : 2;
    if (m_QvVORPLocale.LoadString(2511, text.data(), kStatusChars) != 0) text[0] = L'\0';
  } else {
    m_nOverallStatus = 0;
    if (m_QvVORPLocale.LoadString(2003, text.data(), kStatusChars) != 0) text[0] = L'\0';
  }
  // The assignment below reads up to the first terminator, so the last element is forced to be one
  // even if a load filled the buffer.
  text[kStatusChars - 1] = L'\0';
  m_szOverallStatus = text.data();
  CATEGORIES_LOG(1, kFunction, L"SetOverAllStatusString = %s", m_szOverallStatus.c_str());
  return 0;
}

// Flattens the current status into one record and stores it for the current user. It copies
// m_nOverallStatus and m_nMaxSeverity as they stand, so SetOverAllStatusString has to run first.
DWORD CQvCategories::CalcSecurityStatusRegCache() {
  static const wchar_t kFunction[] = L"CQvCategories::CalcSecurityStatusRegCache";
  CATEGORIES_LOG(1, kFunction, L"CalcSecurityStatusRegCache: start");
  std::vector<uint8_t> packed;
  // Only building and packing are inside the try block. If memory runs out there, the function
  // leaves before the registry write and the stored record stays as it was.
  try {
    auto record = SecurityStatusRecord::makeFixed();
    record->maxSeverity = m_nMaxSeverity;
    record->statusCode = static_cast<uint32_t>(m_nOverallStatus);
    // Problems of all categories go into one list. The record keeps the type, id and affinity of
    // each, but not the category it came from.
    for (const auto& category : m_categories) {
      for (const auto& problem : category.second.problems) {
        SecurityStatusRecord::append(record->problems, problem.second.typeId,
                                     static_cast<uint32_t>(problem.second.problemId),
                                     static_cast<uint32_t>(problem.second.affinity));
      }
    }
    for (const auto& alert : m_protectionAlerts) {
      SecurityStatusRecord::append(record->protectionAlerts, alert.second.typeId,
                                   static_cast<uint32_t>(alert.second.alertCode),
                                   static_cast<uint32_t>(alert.second.alertFlag));
    }
    for (const auto& alert : m_informationAlerts) {
      SecurityStatusRecord::append(record->informationAlerts, alert.second.typeId,
                                   static_cast<uint32_t>(alert.second.alertCode),
                                   static_cast<uint32_t>(alert.second.alertFlag));
    }
    packed = SecurityStatusRecord::pack(*record);
  } catch (const std::bad_alloc&) {
    CATEGORIES_LOG(4, kFunction, L"pbMemory is 0");
    return 0;
  }
  if (isLogLevelEnabled(1)) {
    CATEGORIES_LOG(1, kFunction, L"CalcSecurityStatusRegCache: Orignal size compressed %ld-->%ld",
                   static_cast<long>(sizeof(SecurityStatusFixed)), static_cast<long>(packed.size()));
  }
  DWORD written = QvRegSetValue(HKEY_CURRENT_USER, SecurityStatusRecord::kKey, SecurityStatusRecord::kValueName,
                                REG_BINARY, packed.data(), static_cast<DWORD>(packed.size()), QV_REG_PROTECTED);
  // What the query read of the record before is of the old one.
  QueryReads::forgetSecurityStatusRecord();
  if (written != 0) CATEGORIES_LOG(4, kFunction, L"Failed to output StatusRegCache");
  CATEGORIES_LOG(1, kFunction, L"CalcSecurityStatusRegCache: end");
  return written;
}

// Hands the flags collected by the query to the message saver, together with two values read here:
// the next scan time and the scan state.
bool CQvCategories::SaveStatusMessage() {
  using Quorva::Platform::Metro::CQvMetroMessageSaver;
  CQvMetroMessageSaver& saver = CQvMetroMessageSaver::GetInstance();
  if (!saver.Initialize()) return false;
  Quorva::Platform::Metro::MetroStatusInput input;
  input.virusProtectionOk = m_bAVUpdateOk != 0;
  input.virusProblem263 = m_bAVSupportProblem2 != 0;
  input.problem262 = m_bAnyProblem262 != 0;
  uint32_t nextScan = 0;
  RefreshScheduledScanNextRun(nextScan);
  input.nextScanTime = static_cast<int32_t>(nextScan);
  DWORD scanState = 0;
  // RegGetValueW takes the buffer size in bytes and writes the size back, so this variable cannot
  // be a constant.
  DWORD size = sizeof(scanState);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK", L"ScanState", RRF_RT_REG_DWORD, nullptr, &scanState,
                   &size) != ERROR_SUCCESS) {
    // A missing value or one of another type counts as 0, which can never match the 3 tested
    // below.
    scanState = 0;
  }
  // The registry value counts only while the suite's antivirus is present; a 3 without it is not
  // shown as a running scan.
  input.scanInProgress = (m_bSuiteAVPresent != 0 && scanState == 3) ? 1 : 0;
  return saver.Save(input);
}

// Sends the overall state on the bus, but only when it differs from the last one sent.
// SetOverAllStatusString must have set m_nOverallStatus before. Codes 2 and 5 both map to state 3,
// so a change from one to the other sends nothing.
void CQvCategories::PublishProtectionStatus() {
  static const wchar_t kFunction[] = L"CQvCategories::PublishProtectionStatus";
  // An unknown overall code keeps state 0. Before the first publish that equals the stored 0 and
  // nothing is sent; after a real state was published it goes out as "undefined".
  int state = 0;
  const wchar_t* word = L"undefined";
  switch (m_nOverallStatus) {
    case 0: state = 1; word = L"red"; break;
    case 1: state = 2; word = L"green"; break;
    case 2:
    case 5: state = 3; word = L"gray"; break;
    default: break;
  }
  if (state == g_lastPublishedState.load()) return;
  Norvel::JSONParser payload;
  payload.setString(L"state", word);
  std::unique_ptr<Norvel::MessageBusClient> bus = Norvel::MessageBusClient::getInstance();
  std::shared_ptr<Norvel::Message> message = Norvel::createMessage(kStateTopic, L"QWK", payload.toString());
  // Starting from a failure code lets a missing bus or message take the same error path as a
  // publish that was refused.
  uint32_t status = Norvel::MODULE_STATUS_UNSUCCESSFUL;
  if (bus && message) status = bus->publish(message);
  if (status != 0) {
    CATEGORIES_LOG(4, kFunction, L"Failed to publish message. MsgBus: %p, msg: %p, status: 0x%08X",
                   static_cast<void*>(bus.get()), static_cast<void*>(message.get()), status);
    return;  // not remembered: the next query publishes the state again
  }
  g_lastPublishedState.store(state);
}
