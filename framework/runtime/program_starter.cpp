#include "runtime/program_starter.h"

#include "base/logging.h"
#include "runtime/command_line.h"
#include "runtime/trust_validator.h"

namespace Norvel {

namespace {

constexpr wchar_t kFunction[] = L"Norvel::ProgramStarter::start";

// A program text as it may go into a record: control characters (a forged line end) shown as '?'.
std::wstring printable(const std::wstring& text) {
  std::wstring out = text.substr(0, 1024);
  for (wchar_t& c : out) {
    if (c < 0x20 || c == 0x7F) c = L'?';
  }
  return out;
}

std::wstring withoutTrailingSeparators(std::wstring folder) {
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return folder;
}

}  // namespace

const wchar_t* startStepName(StartStep step) {
  switch (step) {
    case StartStep::None: return L"None";
    case StartStep::Options: return L"Options";
    case StartStep::Path: return L"Path";
    case StartStep::Folder: return L"Folder";
    case StartStep::Open: return L"Open";
    case StartStep::Trust: return L"Trust";
    case StartStep::CommandLine: return L"CommandLine";
    case StartStep::Create: return L"Create";
    case StartStep::Wait: return L"Wait";
  }
  return L"Unknown";
}

ProgramStarter::ProgramStarter(std::shared_ptr<ProcessAPI> processes, std::shared_ptr<PathAPI> files, TrustCheck trust)
    : processes_(processes ? std::move(processes) : std::make_shared<ProcessAPI>()),
      files_(files ? std::move(files) : std::make_shared<PathAPI>()),
      trust_(trust ? std::move(trust) : TrustCheck([](const HeldFile& file) { return validateOpenFile(file); })) {}

StartResult ProgramStarter::refuse(StartResult result, StartStep step, DWORD error, const std::wstring& program) {
  result.failedStep = step;
  result.error = error != 0 ? error : static_cast<DWORD>(ERROR_INVALID_FUNCTION);
  NV_LOG_ERROR(kFunction, L"Refused to start %ls: step %ls, error %lu.", printable(program).c_str(),
               startStepName(step), static_cast<unsigned long>(result.error));
  return result;
}

StartResult ProgramStarter::start(const StartOptions& options) {
  StartResult result;
  // A stop always ends a wait: an unbounded one needs the stop event.
  if (options.waitMs && *options.waitMs == INFINITE && !options.stopEvent) {
    return refuse(std::move(result), StartStep::Options, ERROR_INVALID_PARAMETER, options.program);
  }
  // The path is judged on its text before anything is touched, then resolved as the file system
  // names it (short names become long ones), and judged again.
  if (!isPlainFullPath(options.program) || !hasExtension(options.program, L".exe")) {
    return refuse(std::move(result), StartStep::Path, ERROR_BAD_PATHNAME, options.program);
  }
  DWORD error = 0;
  std::wstring program = resolvePath(options.program, *files_, &error);
  if (program.empty() || !hasExtension(program, L".exe")) {
    return refuse(std::move(result), StartStep::Path, program.empty() ? error : ERROR_BAD_PATHNAME, options.program);
  }
  result.program = program;
  if (!options.allowedFolders.empty()) {
    bool allowed = false;
    for (const std::wstring& folder : options.allowedFolders) {
      std::wstring resolved = resolvePath(withoutTrailingSeparators(folder), *files_, nullptr);
      if (!resolved.empty() && isUnderFolder(program, resolved)) {
        allowed = true;
        break;
      }
    }
    if (!allowed) return refuse(std::move(result), StartStep::Folder, ERROR_ACCESS_DENIED, program);
  }
  std::optional<std::wstring> line = buildCommandLine(program, options.arguments);
  if (line && options.rawTail && !options.rawTail->empty()) {
    if (!isSafeRawTail(*options.rawTail)) {
      return refuse(std::move(result), StartStep::CommandLine, ERROR_INVALID_PARAMETER, program);
    }
    *line += L' ';
    *line += *options.rawTail;
  }
  if (!line || line->size() >= kMaxCommandLineChars) {
    bool holdsNul = false;
    for (const std::wstring& argument : options.arguments) holdsNul |= argument.find(L'\0') != std::wstring::npos;
    const DWORD error = holdsNul ? ERROR_INVALID_PARAMETER : ERROR_FILENAME_EXCED_RANGE;
    return refuse(std::move(result), StartStep::CommandLine, error, program);
  }
  result.commandLine = *line;

  // Held from here until the process exists: the file checked is the file started.
  UniqueFileHandle held = openHeldFile(program, *files_, &error);
  if (!held) return refuse(std::move(result), StartStep::Open, error, program);
  uint32_t trust = trust_(HeldFile{program.c_str(), held.get()});
  if (trust != 0) return refuse(std::move(result), StartStep::Trust, trust, program);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  std::wstring desktop = options.desktop;
  if (!desktop.empty()) startup.lpDesktop = &desktop[0];
  if (options.show) {
    startup.dwFlags |= STARTF_USESHOWWINDOW;
    startup.wShowWindow = *options.show;
  }
  DWORD flags = options.creationFlags | (options.environment ? CREATE_UNICODE_ENVIRONMENT : 0);
  const wchar_t* folder = options.workingFolder.empty() ? nullptr : options.workingFolder.c_str();
  std::wstring commandLine = *line;  // CreateProcess may write into its command line
  PROCESS_INFORMATION process{};
  BOOL created =
      options.userToken
          ? processes_->createProcessAsUser(options.userToken, program.c_str(), &commandLine[0], nullptr, nullptr,
                                            FALSE, flags, options.environment, folder, &startup, &process)
          : processes_->createProcess(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, flags,
                                      options.environment, folder, &startup, &process);
  if (!created) {
    error = processes_->getLastError();
    held.reset();
    return refuse(std::move(result), StartStep::Create, error, program);
  }
  held.reset();
  result.process.reset(process.hProcess);
  result.thread.reset(process.hThread);
  result.processId = process.dwProcessId;
  result.error = ERROR_SUCCESS;
  if (!options.waitMs) return result;

  HANDLE handles[2] = {result.process.get(), options.stopEvent};
  DWORD count = options.stopEvent ? 2 : 1;
  DWORD waited = processes_->waitForMultipleObjects(count, handles, FALSE, *options.waitMs);
  if (waited == WAIT_OBJECT_0) {
    DWORD code = STILL_ACTIVE;
    if (processes_->getExitCodeProcess(result.process.get(), &code)) {
      result.ended = true;
      result.exitCode = code;
      return result;
    }
    error = processes_->getLastError();
  } else if (count == 2 && waited == WAIT_OBJECT_0 + 1) {
    error = ERROR_CANCELLED;
  } else if (waited == WAIT_TIMEOUT) {
    error = WAIT_TIMEOUT;
  } else {
    error = processes_->getLastError();
  }
  result.failedStep = StartStep::Wait;
  result.error = error != 0 ? error : static_cast<DWORD>(WAIT_FAILED);
  return result;
}

std::shared_ptr<ProgramStarter> defaultProgramStarter() {
  static const std::shared_ptr<ProgramStarter> starter = std::make_shared<ProgramStarter>();
  return starter;
}

}  // namespace Norvel
