// The atomic replace: each fault (an injected failure of the write, the flush or the replace, a
// read-only target, a target another process holds without sharing) leaves the previous file
// byte for byte and is reported with its step and code; an unchanged content is not written.
#include "base/file_replace.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/unique_handle.h"
#include "norvel_test/temp_folder.h"

namespace {

using Norvel::ReplaceOutcome;
using Norvel::ReplaceStep;

const wchar_t kHoldPath[] = L"NV_REPLACE_HOLD_PATH";
const wchar_t kHoldReady[] = L"NV_REPLACE_HOLD_READY";
const wchar_t kHoldRelease[] = L"NV_REPLACE_HOLD_RELEASE";

std::wstring variable(const wchar_t* name) {
  wchar_t buffer[MAX_PATH * 2] = L"";
  GetEnvironmentVariableW(name, buffer, MAX_PATH * 2);
  return buffer;
}

std::string bytesOf(const std::wstring& path) {
  Norvel::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
  if (!file) return "<unreadable>";
  std::string bytes(1 << 16, '\0');
  DWORD read = 0;
  ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
  bytes.resize(read);
  return bytes;
}

void writeBytes(const std::wstring& path, const std::string& bytes) {
  Norvel::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(file);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
}


// The real calls with one step made to fail.
class FaultyFiles : public Norvel::FileAPI {
 public:
  enum class Fault { None, Write, ShortWrite, Flush, Replace, ReplaceAfterBackup, Temporary };
  explicit FaultyFiles(Fault fault) : fault_(fault) {}

  HANDLE createFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) override {
    if (fault_ == Fault::Temporary && disposition == CREATE_NEW) {
      SetLastError(ERROR_FILE_EXISTS);  // every name already taken
      return INVALID_HANDLE_VALUE;
    }
    return FileAPI::createFile(path, access, share, disposition, flags);
  }
  BOOL writeFile(HANDLE file, const void* data, DWORD size, DWORD* written) override {
    if (fault_ == Fault::Write) {
      SetLastError(ERROR_DISK_FULL);
      return FALSE;
    }
    if (fault_ == Fault::ShortWrite) return FileAPI::writeFile(file, data, size / 2, written);
    return FileAPI::writeFile(file, data, size, written);
  }
  BOOL flushFileBuffers(HANDLE file) override {
    if (fault_ == Fault::Flush) {
      SetLastError(ERROR_IO_DEVICE);
      return FALSE;
    }
    return FileAPI::flushFileBuffers(file);
  }
  BOOL replaceFile(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup, DWORD flags) override {
    if (fault_ == Fault::Replace) {
      SetLastError(ERROR_UNABLE_TO_REMOVE_REPLACED);
      return FALSE;
    }
    if (fault_ == Fault::ReplaceAfterBackup) {
      // What Windows documents for ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the target went to the
      // backup name and the new file could not take its place.
      MoveFileExW(replaced, backup, 0);
      SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
      return FALSE;
    }
    return FileAPI::replaceFile(replaced, replacement, backup, flags);
  }

 private:
  Fault fault_;
};

// Another process holds the file open, sharing nothing, while it lives (this program started
// again for the disabled child case below).
class OtherProcessHolds {
 public:
  explicit OtherProcessHolds(const std::wstring& path) {
    const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount());
    const std::wstring readyName = L"nv_replace_ready_" + tag, releaseName = L"nv_replace_release_" + tag;
    ready_.reset(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
    release_.reset(CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str()));
    wchar_t self[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" --gtest_also_run_disabled_tests --gtest_filter=ReplaceChild.DISABLED_HoldFile";
    SetEnvironmentVariableW(kHoldPath, path.c_str());
    SetEnvironmentVariableW(kHoldReady, readyName.c_str());
    SetEnvironmentVariableW(kHoldRelease, releaseName.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;  // the child's own report is not this test's
    PROCESS_INFORMATION process{};
    if (CreateProcessW(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
      process_.reset(process.hProcess);
      CloseHandle(process.hThread);
    }
    for (const wchar_t* name : {kHoldPath, kHoldReady, kHoldRelease}) SetEnvironmentVariableW(name, nullptr);
    const HANDLE either[] = {ready_.get(), process_.get()};
    holding_ = process_ && WaitForMultipleObjects(2, either, FALSE, 30000) == WAIT_OBJECT_0;
  }
  ~OtherProcessHolds() {
    SetEvent(release_.get());
    if (process_) WaitForSingleObject(process_.get(), 30000);
  }
  bool holding() const { return holding_; }

 private:
  Norvel::UniqueHandle ready_, release_, process_;
  bool holding_ = false;
};

TEST(ReplaceChild, DISABLED_HoldFile) {
  const std::wstring path = variable(kHoldPath);
  Norvel::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file);
  Norvel::UniqueHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, variable(kHoldReady).c_str()));
  Norvel::UniqueHandle release(OpenEventW(SYNCHRONIZE, FALSE, variable(kHoldRelease).c_str()));
  ASSERT_TRUE(ready && release);
  SetEvent(ready.get());
  WaitForSingleObject(release.get(), 60000);
}

TEST(FileReplace, EveryFaultLeavesThePreviousFileWhole) {
  using Fault = FaultyFiles::Fault;
  const struct {
    const char* name;
    Fault fault;
    bool readOnly;
    bool held;
    ReplaceStep step;
    DWORD error;
  } cases[] = {
      {"write fails", Fault::Write, false, false, ReplaceStep::Write, ERROR_DISK_FULL},
      {"write is short", Fault::ShortWrite, false, false, ReplaceStep::Write, ERROR_WRITE_FAULT},
      {"flush fails", Fault::Flush, false, false, ReplaceStep::Flush, ERROR_IO_DEVICE},
      {"replace refused", Fault::Replace, false, false, ReplaceStep::Replace, ERROR_UNABLE_TO_REMOVE_REPLACED},
      {"replace fails after the backup", Fault::ReplaceAfterBackup, false, false, ReplaceStep::Replace,
       ERROR_UNABLE_TO_MOVE_REPLACEMENT_2},
      {"no temporary name free", Fault::Temporary, false, false, ReplaceStep::Temporary, ERROR_FILE_EXISTS},
      {"read-only target", Fault::None, true, false, ReplaceStep::Target, ERROR_ACCESS_DENIED},
      {"held by another process without sharing", Fault::None, false, true, ReplaceStep::Replace,
       ERROR_SHARING_VIOLATION},
  };
  const std::string previous = std::string("previous\0content\r\n", 18);
  const std::string next = "the new content, longer than the previous one";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NorvelTest::TempFolder folder(L"replace");
    const std::wstring target = folder.file(L"qvchl.uri");
    writeBytes(target, previous);
    if (c.readOnly) {
      ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    FaultyFiles files(c.fault);
    Norvel::ReplaceResult result;
    {
      std::unique_ptr<OtherProcessHolds> holder;
      if (c.held) {
        holder = std::make_unique<OtherProcessHolds>(target);
        ASSERT_TRUE(holder->holding());
      }
      result = Norvel::replaceFileContent(target, next, {}, files);
    }
    EXPECT_EQ(result.outcome, ReplaceOutcome::Failed);
    EXPECT_EQ(result.step, c.step);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(bytesOf(target), previous);
    EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"qvchl.uri"}) << "a temporary file was left";
    if (c.readOnly) {
      EXPECT_NE(GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
      SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }
}

// A target a reader holds for a while: the replace is refused as held a number of times, and
// the move left for the next restart is recorded, never made (it would write the machine's
// pending renames).
class BrieflyHeldFiles : public Norvel::FileAPI {
 public:
  explicit BrieflyHeldFiles(unsigned refusals) : refusals_(refusals) {}
  BOOL replaceFile(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup, DWORD flags) override {
    ++tries;
    if (refusals_ > 0) {
      --refusals_;
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
    return FileAPI::replaceFile(replaced, replacement, backup, flags);
  }
  BOOL moveFileEx(const wchar_t* from, const wchar_t* to, DWORD flags) override {
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
      leftForRestart = from;
      return TRUE;
    }
    return FileAPI::moveFileEx(from, to, flags);
  }
  unsigned tries = 0;
  std::wstring leftForRestart;

 private:
  unsigned refusals_;
};

TEST(FileReplace, AHeldTargetIsTriedAgainThenLeftForTheRestart) {
  const struct {
    const char* name;
    unsigned refusals;
    bool atRestart;
    ReplaceOutcome outcome;
    bool scheduled;
  } cases[] = {
      {"released during the retries", 3, true, ReplaceOutcome::Written, false},
      {"held throughout, left for the restart", 100, true, ReplaceOutcome::Failed, true},
      {"held throughout, no restart asked", 100, false, ReplaceOutcome::Failed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NorvelTest::TempFolder folder(L"replace");
    const std::wstring target = folder.file(L"trusted.js");
    writeBytes(target, "old list");
    BrieflyHeldFiles files(c.refusals);
    Norvel::ReplaceOptions options;
    options.heldRetries = 5;
    options.heldRetryDelayMs = 1;
    options.replaceAtRestartWhenHeld = c.atRestart;
    const Norvel::ReplaceResult result = Norvel::replaceFileContent(target, std::string("new list"), options, files);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.scheduledForRestart, c.scheduled);
    EXPECT_EQ(files.tries, c.refusals < 6 ? c.refusals + 1 : 6u);
    EXPECT_EQ(bytesOf(target), c.outcome == ReplaceOutcome::Written ? "new list" : "old list");
    // The new content waits beside the target only when its move was left for the restart.
    EXPECT_EQ(folder.names().size(), c.scheduled ? 2u : 1u);
    EXPECT_EQ(files.leftForRestart.empty(), !c.scheduled);
  }
}

TEST(FileReplace, ANormalSaveGivesTheNewContent) {
  NorvelTest::TempFolder folder(L"replace");
  const std::wstring target = folder.file(L"QvConfig.dat");
  // A file that is not there yet.
  Norvel::ReplaceResult made = Norvel::replaceFileContent(target, std::string("first"));
  EXPECT_EQ(made.outcome, ReplaceOutcome::Written);
  EXPECT_EQ(bytesOf(target), "first");
  // An existing one, also one read by another holder that shares everything.
  {
    Norvel::UniqueFileHandle reader(CreateFileW(target.c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader);
    EXPECT_EQ(Norvel::replaceFileContent(target, std::string("second, longer")).outcome, ReplaceOutcome::Written);
  }
  EXPECT_EQ(bytesOf(target), "second, longer");
  EXPECT_EQ(Norvel::replaceFileContent(target, std::string()).outcome, ReplaceOutcome::Written);
  EXPECT_EQ(bytesOf(target), "");
  // A read-only target when the caller allows it.
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
  Norvel::ReplaceOptions options;
  options.overwriteReadOnly = true;
  EXPECT_EQ(Norvel::replaceFileContent(target, std::string("third"), options).outcome, ReplaceOutcome::Written);
  EXPECT_EQ(bytesOf(target), "third");
  EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"QvConfig.dat"});
  // A folder of that name is no file to replace.
  const std::wstring directory = folder.file(L"folder.dat");
  ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
  Norvel::ReplaceResult refused = Norvel::replaceFileContent(directory, std::string("x"));
  EXPECT_EQ(refused.step, ReplaceStep::Target);
  EXPECT_EQ(refused.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// A streamed content (a download) takes the target's place only when all of it was produced
// and written; its producer's failure and a failed write leave the previous file.
TEST(FileReplace, AStreamedContentReplacesOnlyWhenWhole) {
  const std::string previous = "previous";
  const struct {
    const char* name;
    FaultyFiles::Fault fault;
    DWORD producerFailure;  // after the first chunk
    ReplaceStep step;
    DWORD error;
  } cases[] = {
      {"the producer fails halfway", FaultyFiles::Fault::None, 12017, ReplaceStep::Content, 12017},
      {"a write fails", FaultyFiles::Fault::Write, 0, ReplaceStep::Write, ERROR_DISK_FULL},
      {"whole", FaultyFiles::Fault::None, 0, ReplaceStep::None, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NorvelTest::TempFolder folder(L"replace");
    const std::wstring target = folder.file(L"UpdateInfo.xml");
    writeBytes(target, previous);
    FaultyFiles files(c.fault);
    const Norvel::ReplaceResult result = Norvel::replaceFileWith(
        target,
        [&](const Norvel::ContentWriter& write) -> DWORD {
          if (const DWORD failed = write("first ", 6)) return failed;
          if (c.producerFailure != 0) return c.producerFailure;
          return write("second", 6);
        },
        {}, files);
    EXPECT_EQ(result.step, c.step);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(bytesOf(target), c.step == ReplaceStep::None ? "first second" : previous);
    EXPECT_EQ(folder.names(), std::vector<std::wstring>{L"UpdateInfo.xml"}) << "a temporary file was left";
  }
}

// The same bytes again: nothing is written, the file's time stays; any change is written.
TEST(FileReplace, AnUnchangedContentIsNotWritten) {
  NorvelTest::TempFolder folder(L"replace");
  const std::wstring target = folder.file(L"qvwin32data.mtr");
  const std::string content(3000, 'r');
  writeBytes(target, content);
  const FILETIME old{0x12345678, 0x01d00000};  // 2014: well before this run
  {
    Norvel::UniqueFileHandle file(CreateFileW(target.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &old));
  }
  auto lastWrite = [&]() {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_TRUE(GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data));
    return (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  };
  const uint64_t before = lastWrite();
  EXPECT_EQ(Norvel::replaceFileContent(target, content).outcome, ReplaceOutcome::Unchanged);
  EXPECT_EQ(lastWrite(), before);
  EXPECT_EQ(bytesOf(target), content);

  Norvel::ReplaceOptions always;
  always.writeUnchanged = true;
  EXPECT_EQ(Norvel::replaceFileContent(target, content, always).outcome, ReplaceOutcome::Written);
  EXPECT_NE(lastWrite(), before);
  // One byte more, one byte different: written.
  EXPECT_EQ(Norvel::replaceFileContent(target, content + "r").outcome, ReplaceOutcome::Written);
  std::string changed = content;
  changed[1500] = 's';
  EXPECT_EQ(Norvel::replaceFileContent(target, changed).outcome, ReplaceOutcome::Written);
  EXPECT_EQ(bytesOf(target), changed);
}

}  // namespace
