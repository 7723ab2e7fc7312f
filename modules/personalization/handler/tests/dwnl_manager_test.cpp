// The product download manager's parts that need no suite library: the progress sink's status
// and progress rules, the manager's early refusals and its working folder (in an HKLM sandbox,
// with a temporary folder of the test's own); and the engine's request text before the settings
// check. The libraries' road is the end-to-end table's (host_tailorer_test.cpp).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/unique_handle.h"
#include "dwnl_manager.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/saved_registry_key.h"
#include "norvel_test/temp_folder.h"
#include "qv_personalization.h"
#include "tailorer_fakes.h"

namespace {

using NorvelTest::HklmSandbox;
using NorvelTest::LogCapture;

const wchar_t kPersDownload[] = L"SOFTWARE\\Quorva\\PersDownload";

bool isSet(const Norvel::UniqueHandle& event) { return WaitForSingleObject(event.get(), 0) == WAIT_OBJECT_0; }

QvDownloadStatusRecord status(int32_t value, int32_t error = 0) {
  QvDownloadStatusRecord record{};
  record.appId = L"BVY";
  record.status = value;
  record.errorCode = error;
  return record;
}

QvDownloadProgressRecord progress(int32_t value) {
  QvDownloadProgressRecord record{};
  record.value = value;
  return record;
}

class ProgressSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = new CDwnlProgress;
    sink_->AddRef();
    sink_->setEvents(progress_.get(), complete_.get(), error_.get());
  }
  void TearDown() override { EXPECT_EQ(0u, sink_->Release()); }

  // Auto-reset events, as the engine makes them.
  Norvel::UniqueHandle progress_{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  Norvel::UniqueHandle complete_{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  Norvel::UniqueHandle error_{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  CDwnlProgress* sink_ = nullptr;
  LogCapture log_;
};

// Progress 10, 10, 20 sets the progress event twice; after "started" 20 sets it again. Every
// progress answer is E_FAIL.
TEST_F(ProgressSinkTest, ProgressSetsItsEventOnlyWhenItGrew) {
  const struct {
    const char* step;
    int32_t value;
    bool set;
  } steps[] = {{"10", 10, true}, {"10 again", 10, false}, {"20", 20, true}, {"20 again", 20, false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    auto record = progress(step.value);
    EXPECT_EQ(E_FAIL, sink_->OnProgress(&record));
    EXPECT_EQ(step.set, isSet(progress_));
  }
  auto started = status(3);
  EXPECT_EQ(S_OK, sink_->OnStatusChanged(&started));
  auto record = progress(20);
  EXPECT_EQ(E_FAIL, sink_->OnProgress(&record));
  EXPECT_TRUE(isSet(progress_));
  EXPECT_EQ(E_FAIL, sink_->OnProgress(nullptr));
  EXPECT_EQ(3, sink_->lastStatus());
  EXPECT_TRUE(log_.hasText(L"QV_DOWNLOAD_STARTED.\r\n"));
}

// A failure status sets the error event once; afterwards nothing changes and the complete event
// never comes.
TEST_F(ProgressSinkTest, AFailureEndsEverything) {
  for (int32_t failure : {5, 7, 8, 9}) {
    SCOPED_TRACE(failure);
    CDwnlProgress* sink = new CDwnlProgress;
    sink->AddRef();
    sink->setEvents(progress_.get(), complete_.get(), error_.get());
    auto failed = status(failure, 76539);
    EXPECT_EQ(S_OK, sink->OnStatusChanged(&failed));
    EXPECT_TRUE(isSet(error_));
    auto completed = status(6);
    EXPECT_EQ(S_OK, sink->OnStatusChanged(&completed));
    auto again = status(failure, 1);
    EXPECT_EQ(S_OK, sink->OnStatusChanged(&again));
    auto record = progress(50);
    EXPECT_EQ(E_FAIL, sink->OnProgress(&record));
    EXPECT_EQ(E_FAIL, sink->OnComplete());
    EXPECT_FALSE(isSet(error_)) << "set once";
    EXPECT_FALSE(isSet(complete_));
    EXPECT_FALSE(isSet(progress_));
    EXPECT_EQ(failure, sink->lastStatus());
    EXPECT_EQ(76539, sink->errorCode());
    EXPECT_TRUE(log_.hasText(L"Dwnl error is: 76539.\r\n"));
    sink->Release();
  }
}

TEST_F(ProgressSinkTest, CompletionAndTheStatusesThatChangeNothing) {
  for (int32_t quiet : {1, 2, 4, 10, -1}) {
    auto record = status(quiet);
    EXPECT_EQ(S_OK, sink_->OnStatusChanged(&record));
  }
  EXPECT_FALSE(isSet(error_));
  EXPECT_EQ(E_FAIL, sink_->OnStatusChanged(nullptr));
  EXPECT_TRUE(log_.hasText(L"- lpStatus\r\n"));
  auto completed = status(6);
  EXPECT_EQ(S_OK, sink_->OnStatusChanged(&completed));
  EXPECT_EQ(S_OK, sink_->OnComplete());
  EXPECT_TRUE(isSet(complete_));
  EXPECT_EQ(6, sink_->lastStatus());
  EXPECT_TRUE(log_.hasText(L"Dwnl status is: 6.\r\n"));
  EXPECT_EQ(E_NOTIMPL, sink_->Reserved8());
}

class DownloadManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ok());
    GetEnvironmentVariableW(L"TMP", tmp_, MAX_PATH);
    GetEnvironmentVariableW(L"TEMP", temp_, MAX_PATH);
    SetEnvironmentVariableW(L"TMP", folder_.path().c_str());
    SetEnvironmentVariableW(L"TEMP", folder_.path().c_str());
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"TMP", tmp_);
    SetEnvironmentVariableW(L"TEMP", temp_);
  }
  bool exists(const std::wstring& path) const { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

  HklmSandbox sandbox_;
  NorvelTest::SavedRegistryKey state_{HKEY_CURRENT_USER, kPersDownload};
  NorvelTest::TempFolder folder_{L"dwnlmgr"};
  wchar_t tmp_[MAX_PATH] = L"";
  wchar_t temp_[MAX_PATH] = L"";
  LogCapture log_;
};

// Nothing to ask for, nothing asked yet, no job: false, without a record, a folder or a key.
TEST_F(DownloadManagerTest, EarlyRefusalsTouchNothing) {
  {
    CDwnlManager manager;
    EXPECT_FALSE(manager.GetDownloadInfoXML(L""));
    Norvel::UniqueHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    EXPECT_FALSE(manager.StartDownload(event.get(), event.get(), event.get()));
    EXPECT_FALSE(manager.AbortDownloadJob());
    std::wstring folder = L"poison";
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), manager.GetDownloadFolder(folder));
    EXPECT_EQ(L"poison", folder);
  }
  for (const auto& record : log_.records()) {
    EXPECT_EQ(L"~CDwnlManager.\r\n", record.text) << "no other record";
  }
  EXPECT_FALSE(exists(folder_ / L"PersTemp"));
  Norvel::UniqueHKey key;
  EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kPersDownload, 0, KEY_READ, key.put()));
}

// "Install Dir" must be a REG_SZ; the request is then not sent and no working folder is made.
TEST_F(DownloadManagerTest, TheUpdateManagersFolderMustBeAPlainString) {
  const std::wstring key = L"SOFTWARE\\Quorva\\UPDMGR\\InstallSettings";
  const std::wstring text = folder_.path();
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Install Dir", REG_EXPAND_SZ,
                                           text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
  CDwnlManager manager;
  EXPECT_FALSE(manager.GetDownloadInfoXML(L"<productrequest/>"));
  EXPECT_TRUE(log_.hasText(L"Failed to read update manager installation path. Error: 1804"));
  EXPECT_FALSE(exists(folder_ / L"PersTemp"));
}

// The working folder is "PersTemp" in the temporary folder, else a numbered one (the shell's
// unique name, export ordinal 75, which Wine 8 has); the download key is made.
TEST_F(DownloadManagerTest, WorkingFolderAndDownloadKey) {
  CDwnlManager first;
  ASSERT_TRUE(first.PrepareForDownload());
  EXPECT_EQ(folder_ / L"PersTemp", first.workingFolder());
  CDwnlManager second;
  ASSERT_TRUE(second.PrepareForDownload());
  EXPECT_EQ(folder_ / L"PersTemp (2)", second.workingFolder());
  EXPECT_TRUE(exists(folder_ / L"PersTemp (2)"));
  Norvel::UniqueHKey key;
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kPersDownload, 0, KEY_READ, key.put()));
}

// Before the settings check the request carries the product information's defaults and version
// 0.0; the registry's texts are escaped (here a language read by a check that then failed).
TEST(CompatibilityRequest, DefaultsAndEscapedTexts) {
  HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  ASSERT_TRUE(HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\Packages", L"activeuipackages", L"10"));
  CQvPersonalization engine(std::make_shared<TailorerTest::FakeSystem>());
  auto request = [&engine] {
    std::wstring text;
    EXPECT_TRUE(engine.BuildCompatCheckUrl(text));
    return text;
  };
  auto expected = [](const std::wstring& langId) {
    return L"<?xml version=\"1.0\" encoding=\"utf-8\"?><productrequest><pkglist><package class=\"default\" id=\"10\">"
           L"<metadata><affid>0</affid><langid>" +
           langId +
           L"</langid><platform><version>0.0</version><build_type>64</build_type>"
           L"<service_pack>0</service_pack></platform><installer release=\"kyb13.0\"/></metadata><products relname=\"\" "
           L"relver=\"\"><product appid=\"bvy\"/></products><partner affid=\"0\" relname=\"\" relver=\"\"></partner>"
           L"</package></pkglist></productrequest>";
  };
  EXPECT_EQ(expected(L""), request());
  ASSERT_TRUE(HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\AppInfo\\Substitute", L"Lang",
                                   L"de</langid><affid>9</affid>&\"'"));
  std::wstring json;
  engine.CheckSettingsReady(json);  // the language is read; without the product version the check fails
  EXPECT_EQ(expected(L"de&lt;/langid&gt;&lt;affid&gt;9&lt;/affid&gt;&amp;&quot;&apos;"), request());
}

}  // namespace
