// The program starter with the program stand-in (testbed/stubprogram: a signed copy and an
// unsigned one), which records the command line it was given and which copy of it runs.
#include "runtime/program_starter.h"

#include <windows.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "norvel_test/command_line.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/log_file_lines.h"
#include "norvel_test/recording_program_starter.h"
#include "norvel_test/stand_ins.h"
#include "norvel_test/temp_folder.h"
#include "runtime/command_line.h"

using namespace Norvel;
using NorvelTest::TempFolder;

namespace {

std::wstring fromUtf8(const std::string& text) {
  int chars = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(chars), L'\0');
  if (chars > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], chars);
  return out;
}

// The UTF-8 lines the stand-in appended to a log.
std::vector<std::wstring> stubLines(const std::wstring& path) {
  std::vector<uint8_t> bytes = NorvelTest::fileBytes(path);
  std::vector<std::wstring> lines;
  std::string line;
  for (uint8_t b : bytes) {
    if (b == '\n') {
      lines.push_back(fromUtf8(line));
      line.clear();
    } else {
      line.push_back(static_cast<char>(b));
    }
  }
  return lines;
}

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Sets an environment variable of this process (which started programs inherit) for a scope.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
};

// A folder with the signed stand-in as "Launch.exe", the unsigned one as "Unsigned.exe" and the
// one signed by another maker as "Stranger.exe"; the stand-in's command lines go to "stub.log",
// which copy ran to "image.log".
class Starter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(NorvelTest::copyStandIn(L"stubprogram\\stub_program.exe", program()));
    ASSERT_TRUE(NorvelTest::copyStandIn(L"stubprogram\\unsigned\\stub_program.exe", unsignedProgram()));
    ASSERT_TRUE(NorvelTest::copyStandIn(L"stubprogram\\stranger\\stub_program.exe", strangerProgram()));
  }
  std::wstring program() const { return app.file(L"app\\Launch.exe"); }
  std::wstring unsignedProgram() const { return app.file(L"app\\Unsigned.exe"); }
  std::wstring strangerProgram() const { return app.file(L"app\\Stranger.exe"); }
  std::wstring stubLog() const { return app.file(L"stub.log"); }
  std::wstring imageLog() const { return app.file(L"image.log"); }
  StartOptions waited(const std::wstring& path, std::vector<std::wstring> arguments = {}) const {
    StartOptions options;
    options.program = path;
    options.arguments = std::move(arguments);
    options.waitMs = 60000;
    return options;
  }

  TempFolder app;
  ScopedVariable log{L"NORVEL_STUB_LOG", stubLog()};
  ScopedVariable image{L"NORVEL_STUB_IMAGE_LOG", imageLog()};
};

TEST_F(Starter, EachArgumentReachesTheProgramWhole) {
  const std::vector<std::wstring> texts = {
      L"", L"two words", L"https://h/a\t/forceupload", L"\t/forceupload", L"\" /x", L"trailing\\",
      L"C:\\folder with blanks\\", L"vertical\vtab /x", L"qvknownapp:uihost::page.html\t/injected:1",
      L"file:///C:/a.html?%20--gpu-launcher=calc.exe", L"caf\x00E9 \x4E2D\x6587", std::wstring(3000, L'y') + L"\\\"",
  };
  ProgramStarter starter;
  size_t runs = 0;
  for (const std::wstring& text : texts) {
    SCOPED_TRACE(narrow(text.substr(0, 60)));
    const std::vector<std::wstring> arguments = {L"/first", text, L"last\\"};
    StartResult result = starter.start(waited(program(), arguments));
    ASSERT_EQ(0u, result.error) << startStepName(result.failedStep);
    EXPECT_TRUE(result.ended);
    EXPECT_EQ(0u, result.exitCode);
    std::vector<std::wstring> lines = stubLines(stubLog());
    ASSERT_EQ(++runs, lines.size());
    EXPECT_EQ(result.commandLine, lines.back()) << "the command line arrives as it was built";
    std::vector<std::wstring> parsed = NorvelTest::commandLineArguments(lines.back());
    ASSERT_EQ(4u, parsed.size());
    EXPECT_EQ(program(), parsed[0]);
    for (size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(arguments[i], parsed[i + 1]);
  }
  EXPECT_EQ(std::vector<std::wstring>(runs, L"signed"), stubLines(imageLog()));
}

TEST_F(Starter, RefusesBeforeAnythingRuns) {
  TempFolder other;
  ASSERT_TRUE(NorvelTest::copyStandIn(L"stubprogram\\stub_program.exe", app.file(L"app2\\Launch.exe")));
  NorvelTest::copyStandIn(L"stubprogram\\stub_program.exe", app.file(L"app\\script.bat"));
  wchar_t previous[MAX_PATH] = L"";
  GetCurrentDirectoryW(MAX_PATH, previous);
  SetCurrentDirectoryW(app.file(L"app").c_str());  // a relative name would find the program here
  struct Case {
    const char* name;
    std::function<void(StartOptions&)> change;
    StartStep step;
    DWORD error;
  } cases[] = {
      {"relative name", [](StartOptions& o) { o.program = L"Launch.exe"; }, StartStep::Path, ERROR_BAD_PATHNAME},
      {"relative folder", [](StartOptions& o) { o.program = L".\\Launch.exe"; }, StartStep::Path, ERROR_BAD_PATHNAME},
      {"no drive", [&](StartOptions& o) { o.program = program().substr(2); }, StartStep::Path, ERROR_BAD_PATHNAME},
      {"dot dot", [&](StartOptions& o) { o.program = app.file(L"app2\\..\\app\\Launch.exe"); }, StartStep::Path,
       ERROR_BAD_PATHNAME},
      {"trailing dot", [&](StartOptions& o) { o.program = program() + L"."; }, StartStep::Path, ERROR_BAD_PATHNAME},
      {"device path", [&](StartOptions& o) { o.program = L"\\\\?\\" + program(); }, StartStep::Path,
       ERROR_BAD_PATHNAME},
      {"batch file", [&](StartOptions& o) { o.program = app.file(L"app\\script.bat"); }, StartStep::Path,
       ERROR_BAD_PATHNAME},
      {"missing", [&](StartOptions& o) { o.program = app.file(L"app\\Missing.exe"); }, StartStep::Path,
       ERROR_FILE_NOT_FOUND},
      {"unsigned", [&](StartOptions& o) { o.program = unsignedProgram(); }, StartStep::Trust, ERROR_ACCESS_DENIED},
      {"outside the allowed folders", [&](StartOptions& o) { o.allowedFolders = {other.path()}; }, StartStep::Folder,
       ERROR_ACCESS_DENIED},
      {"a folder whose name only begins alike",
       [&](StartOptions& o) {
         o.program = app.file(L"app2\\Launch.exe");
         o.allowedFolders = {app.file(L"app")};
       },
       StartStep::Folder, ERROR_ACCESS_DENIED},
      {"unbounded wait without a stop", [](StartOptions& o) { o.waitMs = INFINITE; }, StartStep::Options,
       ERROR_INVALID_PARAMETER},
      {"raw tail with a tab", [](StartOptions& o) { o.rawTail = L"/a\t/b"; }, StartStep::CommandLine,
       ERROR_INVALID_PARAMETER},
      {"argument with a NUL", [](StartOptions& o) { o.arguments = {std::wstring(L"a\0/b", 4)}; },
       StartStep::CommandLine, ERROR_INVALID_PARAMETER},
      {"too long", [](StartOptions& o) { o.arguments = {std::wstring(kMaxCommandLineChars, L'a')}; },
       StartStep::CommandLine, ERROR_FILENAME_EXCED_RANGE},
  };
  ProgramStarter starter;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartOptions options = waited(program(), {L"/x"});
    c.change(options);
    NorvelTest::LogCapture records;
    StartResult result = starter.start(options);
    EXPECT_EQ(c.step, result.failedStep) << startStepName(result.failedStep);
    EXPECT_EQ(c.error, result.error);
    EXPECT_FALSE(result.started());
    EXPECT_FALSE(result.process);
    bool refusal = false, arguments = false;
    for (const auto& record : records.records()) {
      refusal |= record.level == 4 && record.text.find(L"Refused to start ") == 0 &&
                 record.text.find(startStepName(c.step)) != std::wstring::npos;
      arguments |= record.text.find(L"/x") != std::wstring::npos;
    }
    EXPECT_TRUE(refusal) << records.dump();
    EXPECT_FALSE(arguments) << "arguments are never logged";
  }
  SetCurrentDirectoryW(previous);
  EXPECT_TRUE(stubLines(stubLog()).empty()) << "nothing ran";
}

// A copy of `source` with one byte of its code changed after it was signed.
bool tamperedCopy(const std::wstring& source, const std::wstring& target) {
  std::vector<uint8_t> bytes = NorvelTest::fileBytes(source);
  if (bytes.size() < 4096) return false;
  bytes[bytes.size() / 2] ^= 0x5A;
  UniqueFileHandle file(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD written = 0;
  return file && WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// Whose signature the program must carry: the suite's (the default), or a valid one of any
// maker, for the machine's handler of a type or a scheme. Either is checked on the held file.
TEST_F(Starter, EachTrustAsksForItsOwnSignature) {
  ASSERT_TRUE(tamperedCopy(strangerProgram(), app.file(L"app\\Tampered.exe")));
  ASSERT_TRUE(tamperedCopy(program(), app.file(L"app\\TamperedSuite.exe")));
  EXPECT_EQ(StartOptions().trust, StartTrust::Suite) << "the suite's signature unless a start says otherwise";
  const StartTrust suite = StartTrust::Suite, any = StartTrust::AnyValidSignature;
  struct Case {
    const char* what;
    std::wstring program;
    StartTrust trust;
    bool starts;
    const wchar_t* code;  // WinVerifyTrust's code in the refusal's record; null: none
  } cases[] = {
      {"the suite's, by the suite's check", program(), suite, true, nullptr},
      {"the suite's, by any valid signature", program(), any, true, nullptr},
      {"another maker's, by the suite's check", strangerProgram(), suite, false, nullptr},
      {"another maker's, by any valid signature", strangerProgram(), any, true, nullptr},
      {"unsigned, by the suite's check", unsignedProgram(), suite, false, nullptr},
      {"unsigned, by any valid signature", unsignedProgram(), any, false, L"0x800b0100"},
      {"another maker's changed, by any valid signature", app.file(L"app\\Tampered.exe"), any, false, L"0x80096010"},
      {"the suite's changed, by the suite's check", app.file(L"app\\TamperedSuite.exe"), suite, false, nullptr},
      {"the suite's changed, by any valid signature", app.file(L"app\\TamperedSuite.exe"), any, false,
       L"0x80096010"},
  };
  ProgramStarter starter;
  size_t runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NorvelTest::LogCapture records;
    StartOptions options = waited(c.program, {L"/x"});
    options.trust = c.trust;
    StartResult result = starter.start(options);
    EXPECT_EQ(c.starts, result.started()) << records.dump();
    if (c.starts) {
      EXPECT_EQ(0u, result.error) << startStepName(result.failedStep);
      EXPECT_TRUE(result.ended);
      ++runs;
    } else {
      EXPECT_EQ(StartStep::Trust, result.failedStep) << startStepName(result.failedStep);
      EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), result.error);
      EXPECT_TRUE(records.containsText(L"Refused to start " + c.program + L": step Trust, error 5.")) << records.dump();
    }
    if (c.code) {
      EXPECT_TRUE(records.containsText(L"No valid signature on " + c.program + L": " + c.code + L".")) << records.dump();
    }
    EXPECT_EQ(runs, stubLines(stubLog()).size());
  }
  EXPECT_EQ(std::vector<std::wstring>(runs, L"signed"), stubLines(imageLog()));
  HANDLE none = INVALID_HANDLE_VALUE;
  EXPECT_EQ(87u, verifyAnyValidSignature(HeldFile{program().c_str(), none}));
  EXPECT_EQ(87u, verifyAnyValidSignature(HeldFile{nullptr, none}));
}

TEST_F(Starter, AllowedFoldersCompareResolvedNames) {
  wchar_t shortFolder[MAX_PATH] = L"";
  ASSERT_NE(0u, GetShortPathNameW(app.file(L"app").c_str(), shortFolder, MAX_PATH));
  wchar_t shortProgram[MAX_PATH] = L"";
  ASSERT_NE(0u, GetShortPathNameW(program().c_str(), shortProgram, MAX_PATH));
  ProgramStarter starter;
  for (const std::wstring& folder : {app.file(L"app"), app.file(L"app\\"), std::wstring(shortFolder)}) {
    SCOPED_TRACE(narrow(folder));
    StartOptions options = waited(shortProgram);
    options.allowedFolders = {L"C:\\no\\such\\folder", folder};
    StartResult result = starter.start(options);
    EXPECT_EQ(0u, result.error) << startStepName(result.failedStep);
    EXPECT_EQ(0, _wcsicmp(program().c_str(), result.program.c_str())) << narrow(result.program);
  }
}

// Stands in for the process calls: records what CreateProcess was given and, while it is asked,
// tries what a swapper would do to the program file.
class WatchingProcessAPI : public ProcessAPI {
 public:
  BOOL createProcess(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                     LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD flags, LPVOID environment,
                     LPCWSTR folder, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information) override {
    this->application = application ? application : L"";
    this->commandLine = commandLine ? commandLine : L"";
    inherit = inheritHandles;
    this->flags = flags;
    desktop = startup->lpDesktop ? startup->lpDesktop : L"";
    showFlags = startup->dwFlags;
    show = startup->wShowWindow;
    if (!replacement.empty()) {
      replaced = MoveFileExW(replacement.c_str(), application, MOVEFILE_REPLACE_EXISTING) != FALSE;
      renamed = MoveFileExW(application, (std::wstring(application) + L".old").c_str(), 0) != FALSE;
      deleted = DeleteFileW(application) != FALSE;
      HANDLE writer = CreateFileW(application, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
      opened = writer != INVALID_HANDLE_VALUE;
      if (opened) CloseHandle(writer);
    }
    if (failWith) {
      SetLastError(failWith);
      return FALSE;
    }
    return ProcessAPI::createProcess(application, commandLine, processAttributes, threadAttributes, inheritHandles,
                                     flags, environment, folder, startup, information);
  }
  BOOL createProcessAsUser(HANDLE token, LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES a,
                           LPSECURITY_ATTRIBUTES b, BOOL inheritHandles, DWORD flags, LPVOID environment,
                           LPCWSTR folder, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information) override {
    userToken = token;
    this->application = application ? application : L"";
    return ProcessAPI::createProcessAsUser(token, application, commandLine, a, b, inheritHandles, flags, environment,
                                           folder, startup, information);
  }
  std::wstring replacement;
  DWORD failWith = 0;
  std::wstring application, commandLine, desktop;
  BOOL inherit = TRUE;
  DWORD flags = 0, showFlags = 0;
  WORD show = 0;
  HANDLE userToken = nullptr;
  bool replaced = true, renamed = true, deleted = true, opened = true;
};

TEST_F(Starter, TheCheckedFileIsHeldWhileTheProcessIsMade) {
  // The suite's program by the suite's check, another maker's by any valid signature.
  const std::pair<std::wstring, StartTrust> starts[] = {{program(), StartTrust::Suite},
                                                        {strangerProgram(), StartTrust::AnyValidSignature}};
  size_t runs = 0;
  for (const auto& [path, trust] : starts) {
    SCOPED_TRACE(narrow(path));
    auto api = std::make_shared<WatchingProcessAPI>();
    ASSERT_TRUE(CopyFileW(unsignedProgram().c_str(), app.file(L"swap.exe").c_str(), FALSE));
    api->replacement = app.file(L"swap.exe");
    ProgramStarter starter(api);
    StartOptions options = waited(path, {L"/a"});
    options.desktop = L"winsta0\\default";
    options.show = SW_SHOWNORMAL;
    options.trust = trust;
    StartResult result = starter.start(options);
    ASSERT_EQ(0u, result.error) << startStepName(result.failedStep);
    EXPECT_FALSE(api->replaced);
    EXPECT_FALSE(api->renamed);
    EXPECT_FALSE(api->deleted);
    EXPECT_FALSE(api->opened) << "no writer while it is held";
    EXPECT_EQ(path, api->application);
    EXPECT_EQ(L"\"" + path + L"\" /a", api->commandLine);
    EXPECT_FALSE(api->inherit);
    EXPECT_EQ(L"winsta0\\default", api->desktop);
    EXPECT_EQ(static_cast<DWORD>(STARTF_USESHOWWINDOW), api->showFlags);
    EXPECT_EQ(SW_SHOWNORMAL, api->show);
    EXPECT_EQ(std::vector<std::wstring>(++runs, L"signed"), stubLines(imageLog()));
    // Once started, the file is let go.
    EXPECT_TRUE(MoveFileExW(app.file(L"swap.exe").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
  }
}

TEST_F(Starter, FailuresKeepTheirStepAndCode) {
  auto api = std::make_shared<WatchingProcessAPI>();
  api->failWith = ERROR_NO_SYSTEM_RESOURCES;
  StartResult failed = ProgramStarter(api).start(waited(program()));
  EXPECT_EQ(StartStep::Create, failed.failedStep);
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES), failed.error);
  EXPECT_FALSE(failed.started());

  std::wstring checked;
  ProgramStarter refusing(nullptr, nullptr, [&checked](const HeldFile& file) {
    checked = file.path;
    return static_cast<uint32_t>(TRUST_E_NOSIGNATURE);
  });
  StartResult refused = refusing.start(waited(program()));
  EXPECT_EQ(StartStep::Trust, refused.failedStep);
  EXPECT_EQ(static_cast<DWORD>(TRUST_E_NOSIGNATURE), refused.error);
  EXPECT_EQ(program(), checked);
  EXPECT_TRUE(stubLines(stubLog()).empty());

  // Each trust asks its own check, and only that one.
  std::vector<std::wstring> asked;
  ProgramStarter both(
      nullptr, nullptr,
      [&asked](const HeldFile&) {
        asked.push_back(L"suite");
        return static_cast<uint32_t>(ERROR_ACCESS_DENIED);
      },
      [&asked](const HeldFile& file) {
        asked.push_back(L"any");
        return file.handle != INVALID_HANDLE_VALUE ? 0u : static_cast<uint32_t>(ERROR_INVALID_HANDLE);
      });
  StartOptions options = waited(program());
  EXPECT_EQ(StartStep::Trust, both.start(options).failedStep);
  options.trust = StartTrust::AnyValidSignature;
  EXPECT_EQ(0u, both.start(options).error);
  EXPECT_EQ((std::vector<std::wstring>{L"suite", L"any"}), asked);
}

TEST_F(Starter, AUserTokenStartsAsThatUser) {
  auto api = std::make_shared<WatchingProcessAPI>();
  UniqueHandle token;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, token.put()));
  StartOptions options = waited(program());
  options.userToken = token.get();
  StartResult result = ProgramStarter(api).start(options);
  EXPECT_EQ(0u, result.error) << startStepName(result.failedStep);
  EXPECT_EQ(token.get(), api->userToken);
  EXPECT_EQ(program(), api->application);
}

TEST_F(Starter, AWaitEndsByItsBoundOrTheStop) {
  ProgramStarter starter;
  StartOptions staying = waited(program(), {L"--stay"});
  staying.waitMs = 300;
  StartResult timedOut = starter.start(staying);
  EXPECT_TRUE(timedOut.started());
  EXPECT_EQ(StartStep::Wait, timedOut.failedStep);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), timedOut.error);
  EXPECT_FALSE(timedOut.ended);
  TerminateProcess(timedOut.process.get(), 1);

  UniqueHandle stop(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  staying.waitMs = INFINITE;
  staying.stopEvent = stop.get();
  StartResult stopped = starter.start(staying);
  EXPECT_TRUE(stopped.started());
  EXPECT_EQ(static_cast<DWORD>(ERROR_CANCELLED), stopped.error);
  TerminateProcess(stopped.process.get(), 1);
  WaitForSingleObject(stopped.process.get(), 10000);

  StartOptions plain;
  plain.program = program();
  StartResult notWaited = starter.start(plain);
  EXPECT_EQ(0u, notWaited.error);
  EXPECT_FALSE(notWaited.ended);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(notWaited.process.get(), 30000));
}

// A thread keeps moving the signed and the unsigned stand-in over the same name while the starter
// starts that name again and again: the unsigned one never runs.
TEST_F(Starter, ASwappedProgramNeverRunsUnsigned) {
  const std::wstring target = program();
  std::atomic<bool> done{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    const std::wstring sources[] = {unsignedProgram(), app.file(L"signed.exe")};
    CopyFileW(target.c_str(), sources[1].c_str(), FALSE);
    for (int i = 0; !done; ++i) {
      const std::wstring staged = app.file(L"staged.exe");
      if (CopyFileW(sources[i % 2].c_str(), staged.c_str(), FALSE) &&
          MoveFileExW(staged.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ++swaps;
      }
      Sleep(3);
    }
  });
  ProgramStarter starter;
  int started = 0, refused = 0;
  for (int i = 0; i < 80; ++i) {
    StartResult result = starter.start(waited(target, {L"/run"}));
    if (result.started()) {
      ++started;
    } else {
      EXPECT_TRUE(result.failedStep == StartStep::Trust || result.failedStep == StartStep::Open ||
                  result.failedStep == StartStep::Path)
          << startStepName(result.failedStep) << " " << result.error;
      ++refused;
    }
  }
  done = true;
  swapper.join();
  std::vector<std::wstring> images = stubLines(imageLog());
  EXPECT_EQ(static_cast<size_t>(started), images.size());
  for (const std::wstring& image : images) EXPECT_EQ(L"signed", image);
  EXPECT_GT(swaps.load(), 4);
  EXPECT_GT(started, 0);
  EXPECT_GT(refused, 0) << "the unsigned copy was never under the name when a start began";
  std::printf("swaps %d, started %d, refused %d\n", swaps.load(), started, refused);
}

// The fake that module tests give where module code takes a starter.
TEST(RecordingStarter, RecordsAndAnswersWithoutStarting) {
  auto recording = std::make_shared<NorvelTest::RecordingProgramStarter>();
  std::shared_ptr<ProgramStarter> starter = recording;
  StartOptions options;
  options.program = L"C:\\Suite\\QvUpdate.exe";
  options.arguments = {L"/link:https://h/a", L"two words"};
  options.waitMs = 1000;
  StartResult started = starter->start(options);
  EXPECT_EQ(0u, started.error);
  EXPECT_TRUE(started.ended);
  recording->answer({ERROR_ACCESS_DENIED, StartStep::Trust});
  StartResult refused = starter->start(options);
  EXPECT_EQ(StartStep::Trust, refused.failedStep);
  EXPECT_FALSE(refused.started());
  ASSERT_EQ(2u, recording->starts().size());
  EXPECT_EQ((std::vector<std::wstring>{L"C:\\Suite\\QvUpdate.exe", L"/link:https://h/a", L"two words"}),
            recording->arguments(0));
}

TEST(DefaultStarter, IsOneSharedInstance) {
  EXPECT_NE(nullptr, defaultProgramStarter());
  EXPECT_EQ(defaultProgramStarter().get(), defaultProgramStarter().get());
}

}  // namespace
