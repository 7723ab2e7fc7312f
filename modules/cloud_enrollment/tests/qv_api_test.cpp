// The registry and utility-library seams of the enrollment module, against the real registry
// (HKLM redirected to a key of the test's own).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "qv_util_api.h"
#include "suite/qv_reg_api.h"

namespace {

using NorvelTest::HklmSandbox;
using NorvelTest::LogCapture;
using Record = NorvelTest::LogCapture::Record;
using CloudEnlist::QV_REG_API_PROTECTED;

const wchar_t kBase[] = L"SOFTWARE\\Quorva\\CloudEnlistTest";
// Two levels below kBase, so creating it has to make the parent as well. The tests that expect it
// to be absent depend on starting with a sandbox of their own, since others create it.
const wchar_t kMissing[] = L"SOFTWARE\\Quorva\\CloudEnlistTest\\Missing\\Deeper";

// The size the registry functions take: bytes, with the closing NUL. "5678" gives (4 + 1) * 2 =
// 10.
DWORD bytesOf(const std::wstring& text) { return static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)); }

TEST(QvRegAPI, WriteOnAMissingKeyCreatesItAndWritesTheValue) {
  HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  CloudEnlist::QvRegAPI reg;
  const std::wstring text = L"written";
  LogCapture log;
  ASSERT_EQ(0u, reg.RegWriteValue(HKEY_LOCAL_MACHINE, kMissing, L"value", REG_SZ, text.c_str(), bytesOf(text), 0));
  wchar_t read[32] = L"";
  DWORD size = sizeof(read);
  // Read with the Windows call and not through QvRegAPI, so that a mistake shared by its writer
  // and reader cannot hide. RRF_RT_REG_SZ also makes the call fail for a value of another type.
  ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_LOCAL_MACHINE, kMissing, L"value", RRF_RT_REG_SZ, nullptr, read, &size));
  EXPECT_STREQ(L"written", read);
  // The write tries to open the key first and creates it only after that fails, so a successful
  // call still leaves an error record.
  const std::vector<Record> expected = {
      {4, std::wstring(L"Failed to open ") + kMissing + L" reg key, error 2"},
      {1, std::wstring(kMissing) + L" reg does not exist, we will try to create it"}};
  EXPECT_EQ(expected, log.of(L"QvRegAPI::RegWriteValue"));
}

TEST(QvRegAPI, ProtectedValuesRoundTripAndAreStoredAsRecords) {
  HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  CloudEnlist::QvRegAPI reg;
  const std::wstring text = L"5678";
  ASSERT_EQ(0u, reg.RegWriteValue(HKEY_LOCAL_MACHINE, kMissing, L"sku", REG_SZ, text.c_str(), bytesOf(text),
                                  QV_REG_API_PROTECTED));

  wchar_t buffer[64];
  // Filled with a mark so that a write past the value shows. The text and its NUL take places 0 to
  // 4, so buffer[5] is the first that must keep the mark.
  wmemset(buffer, 0xBEEF, 64);
  // A value that is no registry type, so that the check below passes only if the call sets it.
  DWORD type = 0xdeadbeef;
  DWORD size = sizeof(buffer);
  ASSERT_EQ(0u, reg.RegReadValue(HKEY_LOCAL_MACHINE, kMissing, L"sku", &type, buffer, &size, QV_REG_API_PROTECTED));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  // The size reported is that of the text, 10 bytes, not that of the stored record.
  EXPECT_EQ(bytesOf(text), size);
  EXPECT_STREQ(L"5678", buffer);
  EXPECT_EQ(static_cast<wchar_t>(0xBEEF), buffer[5]) << "wrote past the value";

  // What the registry holds: a "QVRG" record, not the text.
  unsigned char raw[256] = {};
  size = sizeof(raw);
  // The same value read without the flag comes back as it is stored, type included.
  ASSERT_EQ(0u, reg.RegReadValue(HKEY_LOCAL_MACHINE, kMissing, L"sku", &type, raw, &size, 0));
  EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
  // Ends the test if there are fewer than the four bytes compared next.
  ASSERT_GE(size, 4u);
  EXPECT_EQ(0, std::memcmp(raw, "QVRG", 4));
}

TEST(QvRegAPI, ReadFailuresKeepTheirCodeAndSayWhichStepFailed) {
  HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  ASSERT_TRUE(HklmSandbox::setText(kBase, L"plain", L"text"));
  // "plain" holds "text", 10 bytes with its NUL. A buffer of 4 bytes therefore gives error 234,
  // and reading it with the protected flag gives error 13, because the value is no protected
  // record.
  struct Case {
    const wchar_t* key;
    const wchar_t* value;
    DWORD flags;
    DWORD bufferBytes;
    DWORD expected;
    const wchar_t* record;  // the one record of RegReadValue
  } cases[] = {
      {kMissing, L"plain", 0, 64, ERROR_FILE_NOT_FOUND, L"Failed to open SOFTWARE\\Quorva\\CloudEnlistTest\\Missing\\Deeper reg key, error 2"},
      {kBase, L"absent", 0, 64, ERROR_FILE_NOT_FOUND, L"Failed to query absent reg key, error 2"},
      {kBase, L"plain", 0, 4, ERROR_MORE_DATA, L"Failed to query plain reg key, error 234"},
      {kBase, L"plain", QV_REG_API_PROTECTED, 64, ERROR_INVALID_DATA, L"Failed to query plain reg key, error 13"},
  };
  CloudEnlist::QvRegAPI reg;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    unsigned char buffer[64];
    std::memset(buffer, 0xA5, sizeof(buffer));
    DWORD type = 0;
    // The size passed in is the case's own, which may be less than the real buffer; that is how
    // too small a buffer is played without risk to memory.
    DWORD size = c.bufferBytes;
    LogCapture log;
    EXPECT_EQ(c.expected, reg.RegReadValue(HKEY_LOCAL_MACHINE, c.key, c.value, &type, buffer, &size, c.flags));
    EXPECT_EQ(std::vector<Record>({{4, c.record}}), log.of(L"QvRegAPI::RegReadValue"));
    if (c.expected == ERROR_MORE_DATA) {
      EXPECT_EQ(bytesOf(L"text"), size) << "the size needed";
    }
    if (c.expected != ERROR_MORE_DATA) {  // RegQueryValueExW leaves that buffer undefined
      EXPECT_EQ(0xA5, buffer[0]) << "a failed read wrote into the buffer";
    }
  }
}

// Error 2 has two sources here: the parent opens but has no such child, or the parent itself
// cannot be opened. The code returned is the same, and only the record tells them apart.
TEST(QvRegAPI, OpenAndDeleteSubKey) {
  HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  const std::wstring child = std::wstring(kBase) + L"\\Child";
  ASSERT_TRUE(HklmSandbox::createKey(child));
  CloudEnlist::QvRegAPI reg;
  LogCapture log;
  EXPECT_EQ(0u, reg.RegOpenKeyW(HKEY_LOCAL_MACHINE, child.c_str(), 0));
  EXPECT_EQ(0u, reg.RegDeleteSubKey(HKEY_LOCAL_MACHINE, kBase, L"Child", 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), reg.RegOpenKeyW(HKEY_LOCAL_MACHINE, child.c_str(), 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), reg.RegDeleteSubKey(HKEY_LOCAL_MACHINE, kBase, L"Child", 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), reg.RegDeleteSubKey(HKEY_LOCAL_MACHINE, kMissing, L"Child", 0));
  // Compares the complete list, so the first, successful open must have left no record.
  EXPECT_EQ(std::vector<Record>({{4, L"Failed to open " + child + L" reg key, error 2"}}),
            log.of(L"QvRegAPI::RegOpenKeyW"));
  EXPECT_EQ(std::vector<Record>({{4, L"regKey.DeleteSubKey Child failed, errorcode = 2"},
                                 {4, std::wstring(L"Failed to open ") + kMissing + L" reg key, error 2"}}),
            log.of(L"QvRegAPI::RegDeleteSubKey"));
}

// GetMachineID reports the unbound library through its error code and leaves both buffers alone,
// which the '#' marks show. CreateTask and DeleteTask return 0 in the same state.
TEST(QvUtilAPI, EntryPointsNotBoundCallNothing) {
  CloudEnlist::QvUtilAPI util;  // not initialised: no library bound
  wchar_t hardware[8];
  wchar_t software[8];
  wmemset(hardware, L'#', 8);
  wmemset(software, L'#', 8);
  EXPECT_EQ(static_cast<DWORD>(ERROR_FUNCTION_NOT_CALLED), util.GetMachineID(hardware, 8, software, 8));
  EXPECT_EQ(L'#', hardware[0]);
  EXPECT_EQ(L'#', software[0]);
  EXPECT_EQ(0u, util.CreateTask(L"task", nullptr));
  EXPECT_EQ(0u, util.DeleteTask(L"task"));
}

}  // namespace
