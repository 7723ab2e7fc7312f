#include "runtime/program_starter.h"

#include <softpub.h>
#include <wintrust.h>
#include <mscat.h>

#include "base/logging.h"
#include "runtime/command_line.h"
#include "runtime/trust_api.h"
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

using internal::rewindFile;

void releaseCatalogAdmin(HCATADMIN admin) noexcept { CryptCATAdminReleaseContext(admin, 0); }
using UniqueCatalogAdmin = UniqueResource<CloseTraits<HCATADMIN, &releaseCatalogAdmin>>;

// Many of Windows' own programs carry no embedded signature: a catalog of the system's holds
// their hash. The hash is taken of the held file, in SHA-256 where the system has the calls
// for it (CryptCATAdminAcquireContext2 and CryptCATAdminCalcHashFromFileHandle2, looked up, as
// older systems and Wine lack the second), else in SHA-1; the catalog that lists it is checked
// with the file as its member.
LONG verifyThroughCatalog(const HeldFile& held) {
  using AcquireContext2 = BOOL(WINAPI*)(HCATADMIN*, const GUID*, const WCHAR*, const CERT_STRONG_SIGN_PARA*, DWORD);
  using CalcHash2 = BOOL(WINAPI*)(HCATADMIN, HANDLE, DWORD*, BYTE*, DWORD);
  AcquireContext2 acquire2 = nullptr;
  CalcHash2 hash2 = nullptr;
  if (HMODULE wintrust = GetModuleHandleW(L"wintrust.dll")) {
    acquire2 = reinterpret_cast<AcquireContext2>(GetProcAddress(wintrust, "CryptCATAdminAcquireContext2"));
    hash2 = reinterpret_cast<CalcHash2>(GetProcAddress(wintrust, "CryptCATAdminCalcHashFromFileHandle2"));
  }
  const bool sha256 = acquire2 != nullptr && hash2 != nullptr;
  UniqueCatalogAdmin admin;
  const BOOL acquired = sha256 ? acquire2(admin.put(), nullptr, L"SHA256", nullptr, 0)
                               : CryptCATAdminAcquireContext(admin.put(), nullptr, 0);
  if (!acquired || !admin) return TRUST_E_NOSIGNATURE;
  BYTE hash[64] = {};
  DWORD hashSize = sizeof(hash);
  if (!rewindFile(held.handle)) return TRUST_E_NOSIGNATURE;
  const BOOL hashed = sha256 ? hash2(admin.get(), held.handle, &hashSize, hash, 0)
                             : CryptCATAdminCalcHashFromFileHandle(held.handle, &hashSize, hash, 0);
  rewindFile(held.handle);
  if (!hashed || hashSize == 0 || hashSize > sizeof(hash)) return TRUST_E_NOSIGNATURE;
  // The catalog's path is all that is kept of its context, which is let go at once.
  CATALOG_INFO catalog{};
  catalog.cbStruct = sizeof(catalog);
  HCATINFO found = CryptCATAdminEnumCatalogFromHash(admin.get(), hash, hashSize, 0, nullptr);
  if (!found) return TRUST_E_NOSIGNATURE;
  const BOOL named = CryptCATCatalogInfoFromContext(found, &catalog, 0);
  CryptCATAdminReleaseCatalogContext(admin.get(), found, 0);
  if (!named) return TRUST_E_NOSIGNATURE;
  catalog.wszCatalogFile[MAX_PATH - 1] = L'\0';
  // The member tag: the hash in upper-case hexadecimal digits.
  std::wstring tag;
  for (DWORD i = 0; i < hashSize; ++i) {
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    tag += kDigits[hash[i] >> 4];
    tag += kDigits[hash[i] & 0xF];
  }
  WINTRUST_CATALOG_INFO member{};
  member.cbStruct = sizeof(member);
  member.pcwszCatalogFilePath = catalog.wszCatalogFile;
  member.pcwszMemberTag = tag.c_str();
  member.pcwszMemberFilePath = held.path;
  member.hMemberFile = held.handle;
  member.pbCalculatedFileHash = hash;
  member.cbCalculatedFileHash = hashSize;
  member.hCatAdmin = admin.get();
  WINTRUST_DATA data{};
  data.dwUnionChoice = WTD_CHOICE_CATALOG;
  data.pCatalog = &member;
  const LONG result = internal::genericVerify(data);
  rewindFile(held.handle);
  return result;
}

}  // namespace

uint32_t verifyAnyValidSignature(const HeldFile& file) {
  if (!file.path || !*file.path || !file.handle || file.handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_PARAMETER;
  LONG result = internal::verifyEmbeddedSignature(file);
  if (result == TRUST_E_NOSIGNATURE) {
    const LONG catalog = verifyThroughCatalog(file);
    if (catalog != TRUST_E_NOSIGNATURE) result = catalog;
  }
  if (result == 0) return 0;
  NV_LOG_ERROR(L"Norvel::verifyAnyValidSignature", L"No valid signature on %ls: 0x%08lx.", printable(file.path).c_str(),
               static_cast<unsigned long>(result));
  return ERROR_ACCESS_DENIED;
}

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

ProgramStarter::ProgramStarter(std::shared_ptr<ProcessAPI> processes, std::shared_ptr<PathAPI> files, TrustCheck trust,
                               TrustCheck anySignature)
    : processes_(processes ? std::move(processes) : std::make_shared<ProcessAPI>()),
      files_(files ? std::move(files) : std::make_shared<PathAPI>()),
      trust_(trust ? std::move(trust) : TrustCheck([](const HeldFile& file) { return validateOpenFile(file); })),
      anySignature_(anySignature ? std::move(anySignature) : TrustCheck(&verifyAnyValidSignature)) {}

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
  const TrustCheck& check = options.trust == StartTrust::AnyValidSignature ? anySignature_ : trust_;
  uint32_t trust = check(HeldFile{program.c_str(), held.get()});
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
