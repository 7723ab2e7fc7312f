/*
 * Tells whether the UI host is installed, switched on, running or showing, and starts it. Each
 * question is answered afresh from the registry or a named event, so two calls in a row may
 * differ. IsEnabled builds on IsInstalled, and Launch asks IsEnabled before it looks for the
 * program, checks it and starts it. Starting and waiting are separate: Launch returns once the
 * process is created, and the wait functions poll the same state functions that callers can use
 * directly.
 */
#include "links/core_ui_helper.h"

#include <cwchar>
#include <cwctype>
#include <vector>

#include "base/qv_util_loader.h"
#include "base/registry_text.h"
#include "base/suite_events.h"
#include "base/unique_handle.h"
#include "links/links_log.h"
#include "runtime/checked_path.h"
#include "runtime/command_line.h"
#include "runtime/path_api.h"
#include "runtime/trust_validator.h"

namespace {

constexpr wchar_t kSource[] = L"CoreUIHelper";
constexpr wchar_t kKey[] = L"SOFTWARE\\Quorva\\CoreUI";
constexpr wchar_t kShownEvent[] = L"CoreUIIsShown";
constexpr wchar_t kRunningEvent[] = L"CoreUIRunningSingleton";
constexpr wchar_t kUpdateEvent[] = L"Global\\{834C46D9-6762-4FF9-8279-2C04C8B1162C}default";
constexpr wchar_t kProgram[] = L"Launch.exe";
constexpr DWORD kTextBytes = 520;
constexpr DWORD kStep = 100;
constexpr DWORD kProcWithoutCall = 120;  // ERROR_CALL_NOT_IMPLEMENTED
// The flag of this helper's process start: the UI host is started as the user's program.
constexpr DWORD kLaunchFlag = 1;

DWORD openKey(Norvel::UniqueHKey& key) { return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, key.put()); }

// A text value of at most 520 bytes (REG_SZ, or also REG_EXPAND_SZ), by the framework's registry
// text rules: 13 for another type or a badly stored text.
DWORD readText(HKEY key, const wchar_t* name, bool allowExpand, std::wstring& text) {
  // The reader takes its limit in characters: 520 bytes become 260.
  return Tessel::readRegistryText(key, name, kTextBytes / sizeof(wchar_t), allowExpand, text);
}

// `value` is written only on success, which lets timeoutOf keep its default and IsEnabled try a
// second name with the same variable.
bool readDword(HKEY key, const wchar_t* name, DWORD& value) {
  DWORD type = REG_NONE;
  DWORD data = 0;
  DWORD size = sizeof(data);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(data)) {
    return false;
  }
  value = data;
  return true;
}

// A stored 0 is returned as it is, not replaced by the default; the wait functions then test the
// state once.
DWORD timeoutOf(const wchar_t* name, DWORD fallback) {
  Norvel::UniqueHKey key;
  DWORD value = fallback;
  if (openKey(key) != ERROR_SUCCESS || !readDword(key.get(), name, value)) return fallback;
  return value;
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool startsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

std::wstring lowered(const wchar_t* text) {
  std::wstring result(text);
  for (wchar_t& c : result) c = static_cast<wchar_t>(std::towlower(c));
  return result;
}

// The state is tested before each sleep, so a state already reached returns at once. With 250 ms
// the tests come at about 0, 100 and 200 ms, and the timeout is reported at about 300 ms, after
// the third sleep.
bool waitFor(bool (*state)(), DWORD timeoutMs, const wchar_t* function) {
  DWORD remaining = timeoutMs;
  for (;;) {
    if (state()) return true;
    Sleep(kStep);
    // Compared before the subtraction because the counter is unsigned: 50 - 100 would wrap to a
    // huge wait.
    if (remaining < kStep) {
      LINKS_LOG(4, kSource, function, L"timeout");
      return false;
    }
    remaining -= kStep;
  }
}

}  // namespace

DWORD CoreUIHelper::GetInstallDir(std::wstring& folder) {
  folder.clear();
  Norvel::UniqueHKey key;
  DWORD status = openKey(key);
  if (status != ERROR_SUCCESS) return status;
  std::wstring text;
  status = readText(key.get(), L"Install Dir", false, text);
  if (status != ERROR_SUCCESS) return status;
  // One trailing backslash is dropped because Launch adds its own in front of the program name.
  if (!text.empty() && text.back() == L'\\') text.pop_back();
  folder = text;
  return ERROR_SUCCESS;
}

bool CoreUIHelper::IsInstalled() {
  std::wstring folder;
  bool installed = GetInstallDir(folder) == ERROR_SUCCESS;
  LINKS_LOG(1, kSource, L"CoreUIHelper::IsInstalled", L"installed=%d", installed ? 1 : 0);
  return installed;
}

bool CoreUIHelper::IsEnabled() {
  bool enabled = IsInstalled();
  if (enabled) {
    Norvel::UniqueHKey key;
    DWORD flag = 0;
    // The override decides alone when it is a readable DWORD: override 1 with "Enabled" 0 gives
    // enabled. "Enabled" is read only otherwise, and with neither value an installed host counts
    // as enabled.
    if (openKey(key) == ERROR_SUCCESS &&
        (readDword(key.get(), L"Enabled_Override", flag) || readDword(key.get(), L"Enabled", flag))) {
      enabled = flag != 0;
    }
  }
  LINKS_LOG(1, kSource, L"CoreUIHelper::IsEnabled", L"CoreUI enabled=%d", enabled ? 1 : 0);
  return enabled;
}

bool CoreUIHelper::isQuasmirSecondLevelScreen(const wchar_t* page) {
  const wchar_t* const kFunction = L"CoreUIHelper::isQuasmirSecondLevelScreen";
  Norvel::UniqueHKey key;
  DWORD status = openKey(key);
  if (status != ERROR_SUCCESS) {
    LINKS_LOG(4, kSource, kFunction, L" failed to open key %s err = 0x%x", kKey, static_cast<unsigned>(status));
    return false;
  }
  std::wstring screens;
  status = readText(key.get(), L"CoreUIScreens", true, screens);
  if (status != ERROR_SUCCESS) {
    LINKS_LOG(4, kSource, kFunction, L" failed to open key %s err = 0x%x", L"CoreUIScreens",
              static_cast<unsigned>(status));
    return false;
  }
  if (page == nullptr) return false;
  // Only the page name is lowered, not the list, so entries of "CoreUIScreens" match when they are
  // stored in lower case. The search is for a substring: "scan" is also found in "scanresults".
  const std::wstring name = lowered(page);
  LINKS_LOG(3, kSource, kFunction, L"find %s in %s", name.c_str(), screens.c_str());
  return screens.find(name) != std::wstring::npos;
}

bool CoreUIHelper::isCoreUIPage(const wchar_t* page) {
  if (page == nullptr) return false;
  const std::wstring name(page);
  // These names and the "main." prefix are compared with case, the prefixes after them without.
  // "Home" therefore passes over this list and can match only through the registry's screen list,
  // which comes last as the one test that reads the registry.
  for (const wchar_t* own : {L"home", L"identity", L"antivirus", L"account", L"privacy"}) {
    if (name == own) return true;
  }
  if (startsWith(name, L"main.")) return true;
  const std::wstring lower = lowered(page);
  if (startsWith(lower, L"mbp") || startsWith(lower, L"http://") || startsWith(lower, L"https://")) return true;
  return isQuasmirSecondLevelScreen(page);
}

DWORD CoreUIHelper::Launch(const std::vector<std::wstring>& arguments) {
  const wchar_t* const kFunction = L"CoreUIHelper::Launch";
  if (!IsEnabled()) {
    LINKS_LOG(1, kSource, kFunction, L"CoreUI is not enabled, don't launch.");
    return ERROR_NOT_SUPPORTED;
  }
  std::wstring folder;
  DWORD status = GetInstallDir(folder);
  if (status != ERROR_SUCCESS) return status;
  const std::wstring program = folder + L"\\" + kProgram;
  // Empty when some argument cannot be written to the command line; this ends the launch before
  // any file is opened.
  const std::optional<std::wstring> parameters = Norvel::buildArgumentTail(arguments);
  if (!parameters) return ERROR_INVALID_PARAMETER;
  if (!Norvel::isPlainFullPath(program)) {
    LINKS_LOG(4, kSource, kFunction, L"Failed to validate the following exe: %s with error %ld", program.c_str(),
              static_cast<long>(ERROR_BAD_PATHNAME));
    return ERROR_BAD_PATHNAME;
  }
  // Held from the check until the program has started: the file checked is the file started.
  Norvel::PathAPI files;
  DWORD error = 0;
  Norvel::UniqueFileHandle held = Norvel::openHeldFile(program, files, &error);
  // A failed open that left no error code is turned into ERROR_ACCESS_DENIED, so that the status
  // cannot be 0 without a validated file.
  status = held ? Norvel::validateOpenFile(Norvel::HeldFile{program.c_str(), held.get()})
                : (error != 0 ? error : static_cast<DWORD>(ERROR_ACCESS_DENIED));
  if (status != 0) {
    LINKS_LOG(4, kSource, kFunction, L"Failed to validate the following exe: %s with error %ld", program.c_str(),
              static_cast<long>(status));
    return status;
  }
  QvUtilLoader utility;
  status = utility.Initialize();
  if (status != ERROR_SUCCESS) {
    LINKS_LOG(4, kSource, kFunction, L"Failed to call the CQVutil Initialize - error = %d", static_cast<int>(status));
    return status;
  }
  auto start = reinterpret_cast<QvCreateProcess2WFn>(utility.QvCreateProcess2W);
  // Loading the library can succeed while this entry point is absent, so the pointer has its own
  // test and its own code.
  if (start == nullptr) return kProcWithoutCall;
  PROCESS_INFORMATION process{};
  status = start(program.c_str(), parameters->c_str(), &process, kLaunchFlag);
  // The hold ends here for a failed start as well as a successful one, since the status is
  // examined only afterwards.
  held.reset();
  if (status != ERROR_SUCCESS) {
    LINKS_LOG(4, kSource, kFunction, L"QvCreateProcess2(%s, %s, ...) failed. error code=0x%x", program.c_str(),
              parameters->c_str(), static_cast<unsigned>(status));
    return status;
  }
  // The owners take the handles only after a successful start and close them on return; closing
  // them does not end the started program.
  Norvel::UniqueHandle processHandle(process.hProcess);
  Norvel::UniqueHandle threadHandle(process.hThread);
  return ERROR_SUCCESS;
}

bool CoreUIHelper::IsCoreUIShown() {
  Norvel::UniqueHandle event(OpenEventW(SYNCHRONIZE, FALSE, kShownEvent));
  // A timeout of 0 asks for the state without waiting. An event that cannot be opened counts as
  // not shown.
  bool shown = event && WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0;
  LINKS_LOG(1, kSource, L"CoreUIHelper::IsCoreUIShown", L"shown=%d", shown ? 1 : 0);
  return shown;
}

bool CoreUIHelper::IsCoreUIRunning() {
  // Existence is the whole test. The handle must be closed again on return: a named event lives as
  // long as any handle to it is open, so keeping this one would make the host seem to run after it
  // had ended.
  Norvel::UniqueHandle event(OpenEventW(SYNCHRONIZE, FALSE, kRunningEvent));
  bool running = static_cast<bool>(event);
  LINKS_LOG(1, kSource, L"CoreUIHelper::IsCoreUIRunning", L"running=%d", running ? 1 : 0);
  return running;
}

bool CoreUIHelper::WaitForCoreUIShown(DWORD timeoutMs) {
  return waitFor(&CoreUIHelper::IsCoreUIShown, timeoutMs, L"CoreUIHelper::WaitForCoreUIShown");
}

bool CoreUIHelper::WaitForCoreUIRunning(DWORD timeoutMs) {
  return waitFor(&CoreUIHelper::IsCoreUIRunning, timeoutMs, L"CoreUIHelper::WaitForCoreUIRunning");
}

DWORD CoreUIHelper::GetIsShownTimeout() { return timeoutOf(L"isshown_timeout", 30000); }

DWORD CoreUIHelper::GetRunningTimeout() { return timeoutOf(L"running_timeout", 2000); }

bool CoreUIHelper::IsUpdateRunning() {
  // The updater's event counts only when one of the suite's accounts made it: any user could make
  // one of that name.
  Norvel::UniqueHandle event = Norvel::openSuiteEvent(kUpdateEvent, SYNCHRONIZE);
  bool running = static_cast<bool>(event);
  LINKS_LOG(1, kSource, L"CoreUIHelper::IsUpdateRunning", L"running=%d", running ? 1 : 0);
  return running;
}
