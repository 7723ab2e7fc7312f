// Stand-in for the suite platform's utility library: every export of the real one; the
// machine identity, the application-data folder, the process start, the product version, the
// deletion of a key of the user or the machine and the server file of a COM class answer, the
// others report that they are not implemented here.
//
// Tests steer and read it under HKLM "SOFTWARE\Quorva\QWK\TestStandIns\QvUtil" (64-bit view):
//   "QWKVersion" (REG_SZ "major.minor.third")   what QvGetQWKVersion answers (2 while missing)
//   "CreateProcess2.Answer" (REG_DWORD)          when not 0, QvCreateProcess2W returns it and
//                                                starts nothing
//   "CreateProcess2.Program", "CreateProcess2.Parameters" (REG_SZ), "CreateProcess2.Flag"
//   (REG_DWORD)                                  what the last QvCreateProcess2W call was given
//   "IsNTAdmin.Result", "IsNTAdmin.Flag" (REG_DWORD) what QvIsNTAdmin returns and writes to its
//                                                flag (0 while missing: not an administrator)
//   "GetMachineID.Calls" (REG_DWORD)             QvGetMachineID calls so far (it answers
//                                                "QVUTIL-STANDIN-HARDWARE" and "...-SOFTWARE")
//   ---- sync tasks: the scheduler's tasks ----
//   "Tasks" (REG_MULTI_SZ)                       one entry per call, in order: "QvCreateTask <name>"
//                                                or "QvDeleteTask <name>"
//   "CreateTask.Name" (REG_SZ) and "CreateTask.<field>" for every field of the last record
//                                                QvCreateTask was given, by its registry name
//                                                ("Size", "TaskType", "TaskTrigger", ...): numbers
//                                                as REG_DWORD, strings as REG_SZ ("(null)" for none);
//                                                a record whose size is not 152 only its "Size"
//   "CreateTask.Answer" (REG_DWORD)              what QvCreateTask returns (1, success, while
//                                                missing; a record of another size gives 0)
//   "Created\<name>" (subkey)                   the same fields of the last record given for that
//                                                task name
//   A successful QvCreateTask also writes the task as the scheduler keeps it: the protected
//   record under HKLM "SOFTWARE\Quorva\Platform\Scheduler\<lower-case name>"; QvDeleteTask
//   deletes that key.
//   "RegDeleteKey.Path" (REG_SZ)                 what the last QvRegDeleteKeyW call was given
//   "InstalledAppCodes" (REG_SZ "XRY;TQJ")       the app codes IsPPInstalled answers 1 for (any
//                                                case); 0 for every other code
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

#include "base/qv_util_loader.h"
#include "suite/qv_task.h"
#include "suite_libs.h"

#define QV_UTIL_STUB(name) \
  extern "C" DWORD WINAPI stub_##name() { return ERROR_CALL_NOT_IMPLEMENTED; }
QV_UTIL_ENTRY_POINTS(QV_UTIL_STUB)
#undef QV_UTIL_STUB

namespace {
constexpr wchar_t kStandInKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\QvUtil";

void recordText(const wchar_t* name, const wchar_t* text) {
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, kStandInKey, name, REG_SZ, text,
                  static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
}

void recordDword(const wchar_t* name, DWORD value) {
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, kStandInKey, name, REG_DWORD, &value, sizeof(value));
}

// Copies `text` with its terminator when it fits in `size` characters; nothing is written else.
DWORD copyOut(const wchar_t* text, wchar_t* buffer, DWORD size) {
  size_t length = wcslen(text);
  if (length >= size) return ERROR_INSUFFICIENT_BUFFER;
  wmemcpy(buffer, text, length + 1);
  return ERROR_SUCCESS;
}
}  // namespace

extern "C" DWORD WINAPI QvGetMachineID(wchar_t* hardwareId, DWORD hardwareSize, wchar_t* softwareId,
                                       DWORD softwareSize) {
  if (!hardwareId || !softwareId) return ERROR_INVALID_PARAMETER;
  // --- links: the calls are counted, so a test sees whether the ids came from a cache ---
  DWORD calls = 0;
  DWORD size = sizeof(calls);
  RegGetValueW(HKEY_LOCAL_MACHINE, kStandInKey, L"GetMachineID.Calls", RRF_RT_REG_DWORD, nullptr, &calls, &size);
  recordDword(L"GetMachineID.Calls", calls + 1);
  // --- end links ---
  const wchar_t hardware[] = L"QVUTIL-STANDIN-HARDWARE";
  const wchar_t software[] = L"QVUTIL-STANDIN-SOFTWARE";
  if (wcslen(hardware) >= hardwareSize || wcslen(software) >= softwareSize) return ERROR_INSUFFICIENT_BUFFER;
  copyOut(hardware, hardwareId, hardwareSize);
  return copyOut(software, softwareId, softwareSize);
}

extern "C" DWORD WINAPI QvGetApplicationDataDirectory(const wchar_t* product, wchar_t* buffer, DWORD size) {
  if (!product || !*product || !buffer) return ERROR_INVALID_PARAMETER;
  wchar_t data[MAX_PATH] = L"";
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, data))) return ERROR_PATH_NOT_FOUND;
  std::wstring folder = std::wstring(data) + L"\\Quorva\\" + product;
  return copyOut(folder.c_str(), buffer, size);
}

extern "C" DWORD WINAPI QvCreateProcess2W(const wchar_t* program, const wchar_t* parameters,
                                          PROCESS_INFORMATION* process, DWORD flag) {
  if (!program || !*program || !process) return ERROR_INVALID_PARAMETER;
  recordText(L"CreateProcess2.Program", program);
  recordText(L"CreateProcess2.Parameters", parameters ? parameters : L"");
  recordDword(L"CreateProcess2.Flag", flag);
  DWORD answer = 0;
  DWORD size = sizeof(answer);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kStandInKey, L"CreateProcess2.Answer", RRF_RT_REG_DWORD, nullptr, &answer,
                   &size) == ERROR_SUCCESS &&
      answer != 0) {
    return answer;
  }
  // The program by its full path, quoted, then the parameters; no handle is inherited.
  std::wstring commandLine = std::wstring(L"\"") + program + L"\"";
  if (parameters && *parameters) commandLine += std::wstring(L" ") + parameters;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  if (!CreateProcessW(program, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, process)) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}

extern "C" DWORD WINAPI QvGetQWKVersion(DWORD* major, DWORD* minor, DWORD* third) {
  if (!major || !minor || !third) return ERROR_INVALID_PARAMETER;
  wchar_t text[64] = L"";
  DWORD size = sizeof(text);
  DWORD status = RegGetValueW(HKEY_LOCAL_MACHINE, kStandInKey, L"QWKVersion", RRF_RT_REG_SZ, nullptr, text, &size);
  if (status != ERROR_SUCCESS) return status;
  unsigned long parts[3] = {};
  wchar_t rest = 0;
  if (swscanf(text, L"%lu.%lu.%lu%lc", &parts[0], &parts[1], &parts[2], &rest) != 3) return ERROR_INVALID_DATA;
  *major = parts[0];
  *minor = parts[1];
  *third = parts[2];
  return ERROR_SUCCESS;
}

// ---- sync tasks: the scheduler's tasks ----
namespace {

// The task record's fields (152 bytes, little-endian; strings are UTF-16 pointers).
struct TaskField {
  const wchar_t* name;
  size_t offset;
  bool text;
};
constexpr size_t kTaskRecordSize = 152;
constexpr TaskField kTaskFields[] = {
    {L"TaskType", 4, false},          {L"TaskTrigType", 8, false},      {L"TaskTrigger", 16, true},
    {L"TaskParams", 24, true},        {L"TaskEventName", 32, true},     {L"NextRun", 40, false},
    {L"DefaultFreq", 44, false},      {L"TaskBatteryWise", 48, false},  {L"TaskMeteredAccessWise", 52, false},
    {L"DayOfWeekMask", 60, false},    {L"Interval", 64, false},         {L"RunInUserContext", 68, false},
    {L"Hour", 72, false},             {L"Minute", 76, false},           {L"Priority", 80, false},
    {L"RepeatTask", 84, false},       {L"RunWhenIdle", 88, false},      {L"PresetCategory", 96, true},
    {L"PresetId", 104, false},        {L"User", 112, true},             {L"Domain", 120, true},
    {L"RunInRetailMode", 128, false}, {L"Appid", 136, true},            {L"RuleName", 144, true},
};

// The record as the scheduler keeps it (its texts copied: the task frees its own).
void storeTask(const wchar_t* name, const unsigned char* record) {
  CQvTask task(name);
  static_cast<QVTASKINFO_BASE&>(task) = *reinterpret_cast<const QVTASKINFO_BASE*>(record);
  for (wchar_t** text : {&task.trigger, &task.parameters, &task.eventName, &task.presetCategory, &task.user,
                         &task.domain, &task.appId, &task.ruleName}) {
    if (*text == nullptr) continue;
    const size_t length = wcslen(*text);
    wchar_t* copy = new wchar_t[length + 1];
    wmemcpy(copy, *text, length + 1);
    *text = copy;
  }
  task.Write();
}

void appendTaskCall(const wchar_t* call, const wchar_t* name) {
  SuiteLibs::appendEntry(kStandInKey, L"Tasks", std::wstring(call) + L" " + (name ? name : L"(null)"));
}

}  // namespace

extern "C" DWORD WINAPI QvCreateTask(const wchar_t* name, const void* record) {
  appendTaskCall(L"QvCreateTask", name);
  recordText(L"CreateTask.Name", name ? name : L"(null)");
  if (record == nullptr) return 0;
  const auto* bytes = static_cast<const unsigned char*>(record);
  DWORD size = 0;
  memcpy(&size, bytes, sizeof(size));
  recordDword(L"CreateTask.Size", size);
  if (size != kTaskRecordSize) return 0;
  const std::wstring created = std::wstring(kStandInKey) + L"\\Created\\" + (name ? name : L"(null)");
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, created.c_str(), L"Size", REG_DWORD, &size, sizeof(size));
  for (const TaskField& field : kTaskFields) {
    const std::wstring value = std::wstring(L"CreateTask.") + field.name;
    if (field.text) {
      const wchar_t* text = nullptr;
      memcpy(&text, bytes + field.offset, sizeof(text));
      const wchar_t* shown = text ? text : L"(null)";
      recordText(value.c_str(), shown);
      RegSetKeyValueW(HKEY_LOCAL_MACHINE, created.c_str(), field.name, REG_SZ, shown,
                      static_cast<DWORD>((wcslen(shown) + 1) * sizeof(wchar_t)));
    } else {
      DWORD number = 0;
      memcpy(&number, bytes + field.offset, sizeof(number));
      recordDword(value.c_str(), number);
      RegSetKeyValueW(HKEY_LOCAL_MACHINE, created.c_str(), field.name, REG_DWORD, &number, sizeof(number));
    }
  }
  DWORD answer = 1;
  DWORD answerSize = sizeof(answer);
  RegGetValueW(HKEY_LOCAL_MACHINE, kStandInKey, L"CreateTask.Answer", RRF_RT_REG_DWORD, nullptr, &answer, &answerSize);
  if (answer != 0 && name != nullptr) storeTask(name, bytes);
  return answer;
}

extern "C" DWORD WINAPI QvDeleteTask(const wchar_t* name) {
  appendTaskCall(L"QvDeleteTask", name);
  if (name != nullptr) {
    CQvTask task(name);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, task.activeKeyPath());
  }
  return 1;
}

// ---- Protection status: the server file of a COM class ----
// QvModulePathFromCLSIDW("{class id}", path, size in characters): the default value of the class's
// "InprocServer32" key under HKEY_CLASSES_ROOT "CLSID", else of its "LocalServer32" (the path
// only, without quotes or arguments), expanded; 0, ERROR_FILE_NOT_FOUND without such a key, or
// ERROR_INSUFFICIENT_BUFFER when the path does not fit.
extern "C" DWORD WINAPI QvModulePathFromCLSIDW(const wchar_t* classText, wchar_t* path, DWORD size) {
  if (!classText || !*classText || !path || size == 0) return ERROR_INVALID_PARAMETER;
  for (const wchar_t* server : {L"InprocServer32", L"LocalServer32"}) {
    const std::wstring key = std::wstring(L"CLSID\\") + classText + L"\\" + server;
    wchar_t stored[MAX_PATH * 2] = L"";
    DWORD bytes = sizeof(stored) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, stored,
                     &bytes) != ERROR_SUCCESS) {
      continue;
    }
    std::wstring file = stored;
    if (!file.empty() && file[0] == L'"') {
      size_t end = file.find(L'"', 1);
      file = file.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
    }
    return copyOut(file.c_str(), path, size);
  }
  return ERROR_FILE_NOT_FOUND;
}
// ---- end of the protection status block ----
// ---- personalization: the administrator test ----
extern "C" DWORD WINAPI QvIsNTAdmin(DWORD* flag) {
  auto told = [](const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kStandInKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
      value = 0;
    return value;
  };
  if (flag) *flag = told(L"IsNTAdmin.Flag");
  return told(L"IsNTAdmin.Result");
}

// ---- personalization and global settings: deletion of a key of the user or the machine ----
// "HKCU\<path>" or "HKEY_LOCAL_MACHINE\<path>": the key (64-bit view) with everything below it.
extern "C" DWORD WINAPI QvRegDeleteKeyW(const wchar_t* fullKeyPath) {
  if (!fullKeyPath) return ERROR_INVALID_PARAMETER;
  recordText(L"RegDeleteKey.Path", fullKeyPath);
  static const struct {
    const wchar_t* prefix;
    HKEY root;
  } kRoots[] = {{L"HKCU\\", HKEY_CURRENT_USER}, {L"HKEY_LOCAL_MACHINE\\", HKEY_LOCAL_MACHINE}};
  for (const auto& root : kRoots) {
    const size_t length = wcslen(root.prefix);
    if (_wcsnicmp(fullKeyPath, root.prefix, length) == 0 && fullKeyPath[length] != L'\0') {
      return RegDeleteTreeW(root.root, fullKeyPath + length);
    }
  }
  return ERROR_INVALID_PARAMETER;
}

// ---- protection status: the installed features of the suite ----
extern "C" int WINAPI IsPPInstalled(const wchar_t* appCode) {
  wchar_t codes[512] = L"";
  DWORD size = sizeof(codes);
  if (appCode == nullptr || appCode[0] == L'\0' ||
      RegGetValueW(HKEY_LOCAL_MACHINE, kStandInKey, L"InstalledAppCodes", RRF_RT_REG_SZ, nullptr, codes, &size) !=
          ERROR_SUCCESS) {
    return 0;
  }
  std::wstring list = std::wstring(L";") + codes + L";";
  std::wstring wanted = std::wstring(L";") + appCode + L";";
  for (auto* text : {&list, &wanted}) {
    for (auto& c : *text) c = static_cast<wchar_t>(towupper(c));
  }
  return list.find(wanted) != std::wstring::npos ? 1 : 0;
}
