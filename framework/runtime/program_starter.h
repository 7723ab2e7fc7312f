// The framework's one door for starting a program: one options record, one call.
//
// The program is named by its full path (never found by a search, never taken from text that
// could pick another); when allowed folders are given it must lie below one of them once its name
// is resolved. Its file is opened once with write and delete sharing refused, so while the start
// runs it can be neither changed, replaced, renamed nor deleted; the trust check the options ask
// for (the suite's own signers unless a registered program of another maker is started) runs on
// that open file; the process is created from that very path while the handle is still held (no handle
// inherited, the command line built by runtime/command_line.h); then the file is let go.
//
// Module code holds a std::shared_ptr<ProgramStarter> (defaultProgramStarter() when none is
// given); a test gives a fake that records the options and answers what the case needs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "runtime/checked_path.h"
#include "runtime/path_api.h"
#include "runtime/process_api.h"

namespace Norvel {

// Whose signature the program file must carry.
enum class StartTrust {
  // The suite's trust check (validateOpenFile): the suite's own signers only.
  Suite,
  // A valid Authenticode signature of any maker (WinVerifyTrust, WINTRUST_ACTION_GENERIC_VERIFY_V2,
  // on the held file; no revocation check, nothing fetched; a file without an embedded
  // signature is looked for in the system's catalogs). Only for a program that an
  // administrator's registration names (the machine's handler of a document type or a web
  // scheme), never for one that a link, the bus or a user's key names.
  AnyValidSignature,
};

struct StartOptions {
  // Full path of the program, an ".exe" (no batch file: those run through the command processor).
  std::wstring program;
  // The arguments, each reaching the program as exactly one argument (quoteArgument).
  std::vector<std::wstring> arguments;
  // Only where a registration or a constant of ours fixes a command line that must be passed as
  // it is (never text from the bus, a back-end answer or a key a user can write): appended after
  // the arguments; it must pass isSafeRawTail.
  std::optional<std::wstring> rawTail;
  // When not empty, the resolved program path must lie below one of these folders (each resolved
  // the same way: full path, long names). Give folders only administrators can write.
  std::vector<std::wstring> allowedFolders;
  // The trust check of the held file.
  StartTrust trust = StartTrust::Suite;
  // When set, the process is made with CreateProcessAsUserW and this token (not owned).
  HANDLE userToken = nullptr;
  // Environment block of the new process (not owned; Unicode: CREATE_UNICODE_ENVIRONMENT is added).
  void* environment = nullptr;
  DWORD creationFlags = 0;
  // The start-up information's desktop (for example L"winsta0\\default"); empty: none given.
  std::wstring desktop;
  // Current folder of the new process; empty: the caller's.
  std::wstring workingFolder;
  // The show command (SW_...) of the start-up information; none: the program's default.
  std::optional<WORD> show;
  // When set, the start waits for the process to end, at most this long (INFINITE only together
  // with a stop event), and for the stop event when one is given (not owned).
  std::optional<DWORD> waitMs;
  HANDLE stopEvent = nullptr;
};

// Where a start stopped.
enum class StartStep {
  None,         // nothing failed
  Options,      // the options contradict themselves (an unbounded wait without a stop event, ...)
  Path,         // no full ".exe" path, or it does not resolve
  Folder,       // not below an allowed folder
  Open,         // the file could not be opened with write and delete sharing refused
  Trust,        // the trust check refused the file
  CommandLine,  // an argument holds a NUL, the raw tail is refused, or the line is too long
  Create,       // CreateProcess(AsUser) failed
  Wait,         // started, but the wait ended by its bound, the stop event, or a failure
};

struct StartResult {
  // 0 when the process started (and, when waited for, ended); else the Win32 error of the step:
  // ERROR_BAD_PATHNAME (Path), ERROR_ACCESS_DENIED (Folder), the open's error, the trust
  // check's code (5), ERROR_INVALID_PARAMETER or ERROR_FILENAME_EXCED_RANGE (Options,
  // CommandLine), the creation's error, WAIT_TIMEOUT or ERROR_CANCELLED (Wait: timed out,
  // stopped), or the wait's error.
  DWORD error = ERROR_INVALID_FUNCTION;
  StartStep failedStep = StartStep::None;
  std::wstring program;      // the resolved path that was checked and started
  std::wstring commandLine;  // the command line given to the new process
  UniqueHandle process;      // owned; empty when nothing started
  UniqueHandle thread;       // owned (resume it when CREATE_SUSPENDED was asked for)
  DWORD processId = 0;
  bool ended = false;            // waited for, and it ended
  DWORD exitCode = STILL_ACTIVE; // when it ended
  bool started() const { return processId != 0; }
};

class ProgramStarter {
 public:
  // A trust check of the held program file: 0 trusted, else the code that refuses it.
  using TrustCheck = std::function<uint32_t(const HeldFile& file)>;

  // Empty arguments take the real ones: ProcessAPI, PathAPI, validateOpenFile (StartTrust::Suite)
  // and verifyAnyValidSignature (StartTrust::AnyValidSignature).
  explicit ProgramStarter(std::shared_ptr<ProcessAPI> processes = nullptr, std::shared_ptr<PathAPI> files = nullptr,
                          TrustCheck trust = {}, TrustCheck anySignature = {});
  virtual ~ProgramStarter() = default;
  ProgramStarter(const ProgramStarter&) = delete;
  ProgramStarter& operator=(const ProgramStarter&) = delete;

  // Starts the program as the options say. A refusal is logged at level 4 with the program's
  // path and the step, never with the arguments (they may carry an account's data).
  virtual StartResult start(const StartOptions& options);

 private:
  StartResult refuse(StartResult result, StartStep step, DWORD error, const std::wstring& program);

  std::shared_ptr<ProcessAPI> processes_;
  std::shared_ptr<PathAPI> files_;
  TrustCheck trust_;
  TrustCheck anySignature_;
};

// The check of StartTrust::AnyValidSignature: 0 when the held file carries a valid Authenticode
// signature (embedded, else through a catalog of the system's), 87 for no file, else 5; a
// refusal is logged at level 4 with the path and WinVerifyTrust's code (TRUST_E_NOSIGNATURE,
// TRUST_E_BAD_DIGEST, ...).
uint32_t verifyAnyValidSignature(const HeldFile& file);

// The real starter, shared by the process.
std::shared_ptr<ProgramStarter> defaultProgramStarter();

// Name of a step, for records and test messages ("Path", "Trust", ...).
const wchar_t* startStepName(StartStep step);

}  // namespace Norvel
