// The sync run's codes, one per failing step, against the machine's registry (the trust checks
// need the machine's certificate stores) and the utility library stand-ins: the program is
// started by the framework's starter, never by the utility library.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "norvel_test/saved_registry_key.h"
#include "norvel_test/stand_ins.h"
#include "norvel_test/temp_folder.h"
#include "plan_events_impl.h"
#include "suite/suite_programs.h"

namespace Norvel {
namespace {

using NorvelTest::SavedRegistryKey;

// Two tests compare result codes, using real registry keys under HKEY_LOCAL_MACHINE and stub
// programs copied into temporary folders. The first takes forceQvSync from one failing condition
// to the next and on to a real start, which it confirms through the line the started stub writes
// to a log file. The second hands paths to checkRegisteredProgram. Both create a SavedRegistryKey
// for a key before they write to it, and that order has to stay.
const wchar_t kPlatform[] = L"SOFTWARE\\Quorva\\Platform";
const wchar_t kSuite[] = L"SOFTWARE\\Quorva\\QWK";
const wchar_t kRecords[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\QvUtil";

// A failed ASSERT leaves only this helper, so the calling test goes on with the failure recorded.
// The byte count includes the terminating null: "ab" is written as (2 + 1) * 2 = 6 bytes.
void setText(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_SZ, value.c_str(),
                                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
}

// A missing key, a missing value and a value that is no REG_SZ all come back as "(none)", so the
// absence of a record can be compared like any text.
std::wstring recorded(const wchar_t* name) {
  wchar_t value[MAX_PATH] = L"";
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kRecords, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return L"(none)";
  }
  return value;
}

TEST(ForceQvSync, EachStepGivesItsOwnCode) {
  SavedRegistryKey platform(HKEY_LOCAL_MACHINE, kPlatform);
  SavedRegistryKey suite(HKEY_LOCAL_MACHINE, kSuite);
  SavedRegistryKey records(HKEY_LOCAL_MACHINE, kRecords);
  NorvelTest::TempFolder product(L"pesync");
  setText(kSuite, L"Install Dir", product.path() + L"\\");
  const std::wstring program = product.file(L"qvsync.exe");
  wchar_t log[MAX_PATH] = L"";
  // The earlier value is kept so that it can be put back at the end; log stays empty when the
  // variable was not set.
  GetEnvironmentVariableW(L"NORVEL_STUB_LOG", log, MAX_PATH);
  SetEnvironmentVariableW(L"NORVEL_STUB_LOG", product.file(L"started.log").c_str());

  struct Case {
    const char* name;
    const wchar_t* utilityFolder;  // below the stand-ins; null: none there
    const wchar_t* stub;           // copied as qvsync.exe; null: none
    uint32_t code;
  };
  // The last two rows both expect 0: a utility library that lacks its process start makes no
  // difference, because it is not used for the start.
  const Case cases[] = {
      {"no utility library", nullptr, L"stubprogram\\stub_program.exe", ERROR_MOD_NOT_FOUND},
      {"no sync program", L"qvutil", nullptr, ERROR_FILE_NOT_FOUND},
      {"unsigned sync program", L"qvutil", L"stubprogram\\unsigned\\stub_program.exe", 5},
      {"no process start in the utility library", L"qvutil-nocreate", L"stubprogram\\stub_program.exe", 0},
      {"started", L"qvutil", L"stubprogram\\stub_program.exe", 0},
  };
  const std::wstring started = product.file(L"started.log");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Program, log and record go before each row, so a leftover of the row before can neither
    // satisfy nor spoil its checks.
    records.remove();
    DeleteFileW(program.c_str());
    DeleteFileW(started.c_str());
    // Without a utility folder the value is still written, but it names a path that this test
    // never creates.
    setText(kPlatform, L"qvutil64_install_dir",
            c.utilityFolder ? NorvelTest::standInPath(c.utilityFolder) : product.file(L"none"));
    if (c.stub) {
      ASSERT_TRUE(NorvelTest::copyStandIn(c.stub, program));
    }
    PlanEventsImpl module;
    EXPECT_EQ(c.code, module.forceQvSync());
    EXPECT_EQ(L"(none)", recorded(L"CreateProcess2.Program")) << "the utility library starts nothing";
    std::string line;
    // The stub writes at its own pace, so its line is polled up to 100 times, 100 ms apart, about
    // 10 seconds. For a nonzero code the loop does not run and line stays empty, as the check
    // below expects.
    for (int i = 0; i < 100 && c.code == 0 && line.empty(); ++i) {
      std::ifstream in(started.c_str());
      std::getline(in, line);
      if (line.empty()) Sleep(100);
    }
    EXPECT_EQ(c.code == 0 ? "\"" + std::string(program.begin(), program.end()) + "\" /force" : "", line);
    if (c.code == 0) Sleep(500);  // the stub ends before its file is replaced
  }
  // A null value deletes the variable, which restores a run that began without it.
  SetEnvironmentVariableW(L"NORVEL_STUB_LOG", log[0] ? log : nullptr);
  Sleep(1000);  // the started stub ends before its folder goes
}

// What may be registered to run later: a trusted ".exe" below the suite's install folders only.
TEST(RegisteredPrograms, OnlyTrustedProgramsOfTheSuitesFolders) {
  SavedRegistryKey suite(HKEY_LOCAL_MACHINE, kSuite);
  NorvelTest::TempFolder product(L"petask");
  NorvelTest::TempFolder elsewhere(L"petask-user");
  setText(kSuite, L"Install Dir", product.path() + L"\\");
  const std::wstring trusted = product.file(L"QvUpdate.exe");
  const std::wstring unsigned_ = product.file(L"Unsigned.exe");
  const std::wstring outside = elsewhere.file(L"QvUpdate.exe");
  ASSERT_TRUE(NorvelTest::copyStandIn(L"stubprogram\\stub_program.exe", trusted));
  ASSERT_TRUE(NorvelTest::copyStandIn(L"stubprogram\\unsigned\\stub_program.exe", unsigned_));
  // This is a copy of the same program as the trusted one, so only its folder can explain a
  // different code.
  ASSERT_TRUE(NorvelTest::copyStandIn(L"stubprogram\\stub_program.exe", outside));
  // A missing file in the right folder is told apart from a path refused for its form. The row
  // with ".." takes the last part of the other folder's path: for sibling folders A and B it
  // spells A\..\B\QvUpdate.exe, and it gives ERROR_BAD_PATHNAME instead of the ERROR_ACCESS_DENIED
  // of the same file named directly.
  const std::pair<std::wstring, DWORD> cases[] = {
      {trusted, 0},
      {unsigned_, 5},
      {outside, ERROR_ACCESS_DENIED},
      {product.file(L"none.exe"), ERROR_FILE_NOT_FOUND},
      {L"QvUpdate.exe", ERROR_BAD_PATHNAME},
      {product.path() + L"\\..\\" + elsewhere.path().substr(elsewhere.path().rfind(L'\\') + 1) + L"\\QvUpdate.exe",
       ERROR_BAD_PATHNAME},
      {product.file(L"run.bat"), ERROR_BAD_PATHNAME},
      {L"", ERROR_BAD_PATHNAME},
  };
  for (const auto& [program, code] : cases) {
    EXPECT_EQ(code, checkRegisteredProgram(program)) << std::string(program.begin(), program.end());
  }
}

}  // namespace
}  // namespace Norvel
