/*
 * Collects the product's status into the message record, saves it, and starts the updater program
 * unless the upload would tell nothing new. Initialize must succeed first, because it creates the
 * message; without one, Save and SaveAndLaunch return false. Save fills the record, reloads the
 * events and hands over to SaveAndLaunch, which writes the files, compares the result with the
 * previous message and calls _SpawnQvUpdate. That function starts no second upload while a named
 * event shows one in progress.
 */
#include "status/qv_metro_message_saver.h"

#include <shellapi.h>
#include <shlobj.h>

#include <cwchar>
#include <vector>

#include "base/partner_customization.h"
#include "base/suite_events.h"
#include "base/unique_handle.h"
#include "runtime/command_line.h"
#include "services/secret_mask.h"
#include "status/qv_channel_uri_reader.h"
#include "suite/qv_provisioning_helper.h"
#include "suite/qv_task.h"

namespace Quorva::Platform::Metro {

const wchar_t CQvMetroSingleton::kEventName[] = L"Global//{9A686AE0-CC32-4A4E-8ADC-961CE2E26CBF}";

namespace {

const wchar_t kSaverSource[] = L"..\\..\\QWKShim\\WardkeepShim\\QvMetroMessageSaver";
const wchar_t kCommonSource[] = L"..\\..\\include\\QvMetroCommon";
const wchar_t kSingletonSource[] = L"wardkeep\\src\\include\\QvMetroSingleton";
const wchar_t kSave[] = L"Quorva::Platform::Metro::CQvMetroMessageSaver::Save";
const wchar_t kSaveAndLaunch[] = L"Quorva::Platform::Metro::CQvMetroMessageSaver::SaveAndLaunch";
const wchar_t kUninstallEvent[] = L"Global\\{F13F884F-F04E-4729-8449-3835EFAEBCF3}_uninstall";

#define SAVER_LOG(level, function, ...) NV_LOG_MASKED(level, kSaverSource, function, __VA_ARGS__)

// Longer text is cut: of a 64-unit field at most 63 units are filled and the last stays null.
// Clearing first keeps the tail of an earlier, longer text out of the saved record.
void copyText(wchar_t* field, size_t units, const std::wstring& text) {
  wmemset(field, L'\0', units);
  wcsncpy(field, text.c_str(), units - 1);
}

bool isFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Gives -1 for a missing customization, key or value and for a value that is not a DWORD. The
// record's constructor sets the same -1.
int32_t threatMeter() {
  QvPartnerCustomizationBase custom;
  if (FAILED(custom.Initialize()) || FAILED(custom.overlay().OpenKey(L"Securityreports", KEY_QUERY_VALUE))) return -1;
  DWORD type = REG_NONE, value = 0, size = sizeof(value);
  if (FAILED(custom.overlay().ReadValue(L"threatMeter", &type, &value, &size)) || type != REG_DWORD) return -1;
  return static_cast<int32_t>(value);
}

// Reads the 64-bit registry view even from a 32-bit process. A missing value and a stored 0 both
// give 0, so use it where the two mean the same.
DWORD machineDword(const wchar_t* key, const wchar_t* name) {
  DWORD value = 0, size = sizeof(value), type = REG_NONE;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, &type, &value, &size) !=
      ERROR_SUCCESS) {
    return 0;
  }
  return value;
}

}  // namespace

// ---- the machine ----

std::wstring MetroSaverPlatform::commandLine() { return GetCommandLineW(); }

bool MetroSaverPlatform::isLocalSystem() {
  Norvel::UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  DWORD needed = 0;
  // This call is expected to fail: without a buffer it just reports the size needed, so its result
  // is ignored and a size of 0 is taken as the error.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  if (needed == 0) return false;
  std::vector<BYTE> buffer(needed);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), needed, &needed)) return false;
  // The SID pointer leads into the buffer, which must stay alive until the comparison is done.
  return IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, WinLocalSystemSid) != FALSE;
}

bool MetroSaverPlatform::uninstalling() {
  // The uninstaller's event counts only when one of the suite's accounts made it.
  return static_cast<bool>(Norvel::openSuiteEvent(kUninstallEvent, READ_CONTROL));
}

std::wstring MetroSaverPlatform::programFilesFolder() {
  wchar_t folder[MAX_PATH] = L"";
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder))) return L"";
  return folder;
}

std::shared_ptr<Norvel::ProgramStarter> MetroSaverPlatform::starter() { return Norvel::defaultProgramStarter(); }

// ---- the upload task ----

CQvMetroSingleton::CQvMetroSingleton() {
  Norvel::SuiteEvent event = Norvel::createSuiteEvent(kEventName, false, false);
  // One made by another account is no upload task of the suite's: the upload goes on.
  if (event.state == Norvel::SuiteEventState::Foreign) {
    NV_LOG_MASKED(2, kSingletonSource, L"Quorva::Platform::Metro::CQvMetroSingleton::CQvMetroSingleton",
                  L"the upload task's event was made by another account: not believed");
  }
  // An event that could not be made counts as another instance too, so _SpawnQvUpdate starts
  // nothing in that case.
  another_ = event.state == Norvel::SuiteEventState::Existing || event.state == Norvel::SuiteEventState::Failed;
  event_ = std::move(event.handle);
  if (another_) {
    NV_LOG_MASKED(3, kSingletonSource, L"Quorva::Platform::Metro::CQvMetroSingleton::CQvMetroSingleton",
                  L"Another instance of the metro upload task is in progress");
  }
}

void CQvMetroSingleton::Signal() {
  if (event_) SetEvent(event_.get());
}

bool CQvMetroCommon::_SpawnQvUpdate(const std::vector<std::wstring>& arguments, MetroSaverPlatform& platform) {
  static const wchar_t kFunction[] = L"Quorva::Platform::Metro::CQvMetroCommon::_SpawnQvUpdate";
  // Lives until the function returns, so its open handle marks this upload during the whole start.
  // A call from another process in that time finds the event existing and signals it instead of
  // starting a second program.
  CQvMetroSingleton singleton;
  if (singleton.IsAnotherInstance()) {
    singleton.Signal();
    return true;
  }
  // Without the program-files folder there is no full path to check and start: a bare file name
  // would be found by a search, which may start another file than the one checked.
  const std::wstring folder = platform.programFilesFolder();
  if (folder.empty()) {
    NV_LOG_MASKED(4, kCommonSource, kFunction, L"Metro:the program files folder is unknown");
    return false;
  }
  std::wstring program = folder;
  if (program.back() != L'\\') program += L'\\';
  program += L"Quorvanet\\agent\\QvUpdate.exe";
  NV_LOG_MASKED(3, kCommonSource, kFunction, L"Metro:Validating module %s", program.c_str());
  // The starter holds the file while it checks and starts it: the file checked is the one that
  // runs. It logs a refusal itself.
  Norvel::StartOptions options;
  options.program = program;
  options.arguments = arguments;
  options.allowedFolders = {folder};
  // This command line is built for the log alone; if it cannot be built, the log shows an empty
  // text and the start goes on.
  NV_LOG_MASKED(3, kCommonSource, kFunction, L"Launching QvUpdate with commandline %s",
                Norvel::buildCommandLine(program, arguments).value_or(std::wstring()).c_str());
  const std::shared_ptr<Norvel::ProgramStarter> starter = platform.starter();
  const Norvel::StartResult started = starter ? starter->start(options) : Norvel::StartResult();
  if (started.started()) {
    NV_LOG_MASKED(3, kCommonSource, kFunction, L"Launched %s", started.commandLine.c_str());
    return true;
  }
  if (started.failedStep == Norvel::StartStep::Create) {
    NV_LOG_MASKED(4, kCommonSource, kFunction, L"Failed to launch %s Error %u", started.commandLine.c_str(),
                  static_cast<unsigned>(started.error));
  }
  return false;
}

// ---- the saver ----

CQvMetroMessageSaver& CQvMetroMessageSaver::GetInstance() {
  // Built on the first call, and the language makes that construction thread-safe. Save takes no
  // lock, so concurrent saves must be kept apart by the callers.
  static CQvMetroMessageSaver saver;
  return saver;
}

// A null platform is replaced by the real one, so platform_ is used without a check. The message
// is not made here but in Initialize.
CQvMetroMessageSaver::CQvMetroMessageSaver(std::shared_ptr<MetroSaverPlatform> platform, ProductStatusSources sources)
    : platform_(platform ? std::move(platform) : std::make_shared<MetroSaverPlatform>()), sources_(std::move(sources)) {}

// One of three grounds is enough: /metroupload followed by 2, /forceupload, or the LocalSystem
// account. So "/metroupload 2" passes, "/metroupload 9" does not by itself, and "/metroupload 1
// /forceupload" does. A second /metroupload is ignored, whatever its number.
bool CQvMetroMessageSaver::InServiceContext(MetroSaverPlatform& platform) {
  int count = 0;
  const std::wstring line = platform.commandLine();
  Norvel::UniqueLocalMem<wchar_t*> arguments(CommandLineToArgvW(line.c_str(), &count));
  bool metroUpload = false;
  bool forceUpload = false;
  bool metroSeen = false;
  // If the command line could not be split, no argument is looked at and the account alone
  // decides.
  for (int i = 0; arguments && i < count; ++i) {
    const wchar_t* argument = arguments.get()[i];
    if (!metroSeen && _wcsicmp(argument, L"/metroupload") == 0) {
      metroSeen = true;
      // A /metroupload at the very end has no number to read and gives 0, as does text that wcstol
      // cannot convert.
      const long number = i + 1 < count ? wcstol(arguments.get()[i + 1], nullptr, 10) : 0;
      metroUpload = number == 2;
    }
    if (_wcsicmp(argument, L"/forceupload") == 0) forceUpload = true;
  }
  return metroUpload || forceUpload || platform.isLocalSystem();
}

// The context and the uninstaller are asked on each call, before initialized_, so a saver that was
// ready can still get false later. After a failed allocation the next call tries again.
bool CQvMetroMessageSaver::Initialize() {
  if (!InServiceContext(*platform_)) return false;
  if (platform_->uninstalling()) return false;
  if (initialized_) return true;
  message_.reset(new (std::nothrow) CQvMetroMessageEx());
  initialized_ = message_ != nullptr;
  return initialized_;
}

bool CQvMetroMessageSaver::Save(const MetroStatusInput& input) {
  if (!message_) return false;
  SAVER_LOG(1, kSave, L"Metro message about to be saved and QvUpdate launched");
  lastInput_ = input;
  MetroRecord& record = message_->record();
  record.filled = 1;

  // When the task cannot be read, both fields keep what the record had: the values of an earlier
  // save, or the constructor's zeros.
  CQvTask updateTask(L"qvupdtsk");
  if (updateTask.Read()) {
    record.nextUpdateRun = updateTask.nextRun;
    copyText(record.nextUpdateIso, 64, LocalIsoText(updateTask.nextRun));
  }
  copyText(record.nextScanIso, 64, LocalIsoText(input.nextScanTime));
  record.threatMeter = threatMeter();

  // Each code is asked once (every one reads the product's state: the utility library, the
  // user's feature states, the update settings, the Windows firewall, the security center):
  // the top code is chosen among the very codes the record carries.
  CQvProductStatus status(sources_);
  record.realtimeCode = status.ToRealtimeScanStatus();
  record.firewallCode = status.ToFirewallStatus();
  record.virusCode = status.ToVirusProtectionStatus(input);
  const TopStatus top = CQvProductStatus::ChooseTopStatus(record.realtimeCode, record.firewallCode, record.virusCode,
                                                          input.scanInProgress);
  record.topCode = top.code;
  record.topCodeGroup = static_cast<uint32_t>(top.group);
  copyText(record.codeList, 64, top.list);
  record.topCodeState = CQvProductStatus::GetCodeState(top.code);

  // The severities are derived from the codes now in the record, so these lines must stay below
  // the assignments of the three codes.
  record.virusSeverity = CQvProductStatus::GetCodeSeverity(record.virusCode);
  record.firewallSeverity = CQvProductStatus::GetCodeSeverity(record.firewallCode);
  record.realtimeSeverity = CQvProductStatus::GetCodeSeverity(record.realtimeCode);

  // Any nonzero value becomes 1, so a registry change from 1 to 5 does not make IsSameRecord see a
  // different message.
  record.tourTaken = machineDword(L"SOFTWARE\\Quorva\\QWK\\Settings\\ZDQAwareTour", L"TourTaken") != 0 ? 1 : 0;
  SAVER_LOG(1, kSave, record.tourTaken ? L"Tour has been taken, dwZDQTourTaken = 1."
                                       : L"Tour has not been taken, dwZDQTourTaken = 0.");
  FillPartnerFlags(record);
  record.lastScanDate = CAggregationData::GetStatData(L"TQJ\\Activity\\ScanReport", L"LastScanDate");
  record.scanInProgress = input.scanInProgress;

  // The message lives on between saves and owns its events, so the old ones are freed before the
  // list is filled anew.
  message_->ClearEventData();
  // This does not stop the save: the record is written without events too, and if the list is
  // still empty by then, WriteToFile removes the old companion.
  if (CQvCloudEventData::LoadAllRegisteredData(message_->events()) != 0 || message_->events().empty()) {
    SAVER_LOG(1, kSave, L"No registred QvCloudData loaded");
  }
  MergeChannelRecords();
  return SaveAndLaunch();
}

void CQvMetroMessageSaver::FillPartnerFlags(MetroRecord& record) {
  record.flexSku = IsFlexSkuPackage() ? 1 : 0;
  SAVER_LOG(1, kSave, record.flexSku ? L"It is FlexSku package, dwIsFlexSkuPackage = 1."
                                     : L"It is not FlexSku package, dwIsFlexSkuPackage = 0.");
  record.tourOn = tour_.IsTourDisabled() ? 0 : 1;
  SAVER_LOG(1, kSave, record.tourOn ? L"ZDQTour is on, dwIsZDQTourOn = 1." : L"ZDQ Tour is off, dwIsZDQTourOn = 0.");
}

// False does not mean that nothing was saved: it is also the result when the files were written
// but no upload was needed, or when the start failed.
bool CQvMetroMessageSaver::SaveAndLaunch() {
  if (!message_) return false;
  SAVER_LOG(1, kSaveAndLaunch, L"Metro:In save and launch");
  const std::wstring current = MetroFilePath(kCurrentFileName);
  if (current.empty()) return false;
  // Asked before the write, which creates the file. Afterwards the answer would be true even on a
  // first save, and the arguments with /forceupload would not be chosen.
  const bool existed = isFile(current);
  if (!message_->WriteToFile(current)) return false;
  CQvMetroMessageEx previous;
  if (previous.ReadFromFile(MetroFilePath(kPreviousFileName))) {
    const int64_t apart = message_->record().recordTime - previous.record().recordTime;
    // With both values at 1, a distance of 299 seconds in either direction ends here, while 300
    // goes on to the comparison below. The distance is negative when the clock was set back since
    // the previous message.
    if (previous.record().topCode == 1 && previous.record().topCodeState == 1 && apart > -300 && apart < 300) {
      SAVER_LOG(2, kSaveAndLaunch,
                L"Previous message is uninstall and it's within 5 minutes, no need to launch metro upload again");
      return false;
    }
    // The new message is on the left because eventsMatch goes by the forced events of that side.
    if (message_->IsSameAs(previous)) {
      SAVER_LOG(2, kSaveAndLaunch, L"Current message is same as previous one, so no need to launch metro upload again");
      return false;
    }
  }
  const std::vector<std::wstring> arguments =
      existed ? std::vector<std::wstring>{L"/metroupload", L"9"}
              : std::vector<std::wstring>{L"/metroupload", L"1", L"/forceupload"};
  return CQvMetroCommon::_SpawnQvUpdate(arguments, *platform_);
}

}  // namespace Quorva::Platform::Metro
