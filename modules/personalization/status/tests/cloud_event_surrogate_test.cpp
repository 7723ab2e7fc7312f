// Cloud event definitions saved by a process without administrator rights: every value goes
// through the registry writer of the surrogate helper registered in the test prefix (its
// stand-in), which writes them as protected values of the machine. The machine's keys it
// touches are put back afterwards.
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "base/com_owners.h"
#include "base/qv_registry.h"
#include "norvel_test/log_capture.h"
#include "norvel_test/saved_registry_key.h"
#include "status/qv_cloud_event_data.h"
#include "updater_stand_in.h"

namespace {

const std::wstring kEvents = L"SOFTWARE\\Quorva\\QWK\\QvCloudEventData";

// Not an administrator: the writer is the surrogate helper's, made as the product makes it; a
// direct write would be a fault.
class LowRightsWriter : public CloudEventWriterPlatform {
 public:
  int direct = 0;
  bool isElevated() override { return false; }
  // Counts the attempt and refuses it, so a direct write would show both in the counter and as a
  // failed Save.
  DWORD writeProtected(const wchar_t*, const wchar_t*, DWORD, const void*, DWORD) override {
    ++direct;
    return ERROR_ACCESS_DENIED;
  }
};

// A missing value reads as 0, which suits the call counter: the key is emptied in SetUp, and
// before the first call there is nothing to read.
DWORD standInDword(const wchar_t* name) {
  DWORD value = 0, size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, UpdaterStandIn::kSurrogateKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
      ERROR_SUCCESS) {
    return 0;
  }
  return value;
}

std::wstring standInText(const wchar_t* name) {
  wchar_t text[512] = L"";
  // One character is held back from the size, so the zero-filled buffer always ends in a zero. A
  // missing value gives an empty text.
  DWORD size = sizeof text - sizeof(wchar_t);
  RegGetValueW(HKEY_LOCAL_MACHINE, UpdaterStandIn::kSurrogateKey, name, RRF_RT_REG_SZ, nullptr, text, &size);
  return text;
}

void steerStandIn(const wchar_t* refusedValue, HRESULT answer) {
  const DWORD code = static_cast<DWORD>(answer);
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, UpdaterStandIn::kSurrogateKey, L"Registry.Answer",
                                           REG_DWORD, &code, sizeof code));
  const std::wstring name = refusedValue;
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetKeyValueW(HKEY_LOCAL_MACHINE, UpdaterStandIn::kSurrogateKey, L"Registry.AnswerFor", REG_SZ,
                            name.c_str(), static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t))));
}

// Converts unit by unit, which is enough for the plain ASCII value names printed here.
std::string narrow(const wchar_t* text) { return std::string(text, text + wcslen(text)); }

bool protectedValueExists(const std::wstring& key, const wchar_t* name) {
  BYTE data[256];
  DWORD type = 0, size = sizeof data;
  return QvRegQueryValue(HKEY_LOCAL_MACHINE, key.c_str(), name, &type, data, &size,
                         QV_REG_PROTECTED | QV_REG_VIEW_64) == 0;
}

class CloudEventSurrogate : public ::testing::Test {
 protected:
  NorvelTest::SavedRegistryKey events_{HKEY_LOCAL_MACHINE, kEvents};
  NorvelTest::SavedRegistryKey standIn_{HKEY_LOCAL_MACHINE, UpdaterStandIn::kSurrogateKey};
  // Declared after the saved keys, so it is destroyed first: COM is closed before the keys are put
  // back.
  Norvel::ScopedCoInit com_{COINIT_APARTMENTTHREADED};
  void SetUp() override {
    events_.remove();
    standIn_.remove();
  }
};

TEST_F(CloudEventSurrogate, DefinitionsWrittenAsProtectedValuesThroughTheHelper) {
  // The source of a registry-value event, read when the definition is loaded again.
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, kEvents.c_str(), L"Origin", REG_SZ, L"from the source",
                                           sizeof L"from the source"));
  struct Case {
    const char* name;
    int32_t key, source;
    const wchar_t *value, *first, *second;
    std::vector<const wchar_t*> written;  // the value names, in the order they are written
    const wchar_t* reloaded;
  } cases[] = {
      {"literal",
       9071,
       0,
       L"value",
       nullptr,
       nullptr,
       {L"EventKey", L"AggregationType", L"IsForceUpload", L"Value", L"SourceType"},
       L"value"},
      {"registry value",
       9072,
       1,
       nullptr,
       kEvents.c_str(),
       L"Origin",
       {L"EventKey", L"AggregationType", L"IsForceUpload", L"RegKeyName", L"RegValueName", L"SourceType"},
       L"from the source"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter runs on over the rows, so only the difference counts: 5 after the literal row,
    // then 5 + 6 = 11 after the registry one.
    const DWORD callsBefore = standInDword(L"Registry.Calls");
    auto writer = std::make_shared<LowRightsWriter>();
    {
      CQvCloudEventData event(c.key, 2, 1, L"placeholder");
      // Replaces the placeholder given to the constructor. The registry row has no literal, so the
      // names of a key and a value are written in place of "Value".
      event.setDefinition(c.source, 2, 1, c.value, c.first, c.second);
      event.setWriterPlatform(writer);
      EXPECT_EQ(0u, event.Save());
    }
    EXPECT_EQ(0, writer->direct) << "nothing written by the process itself";
    EXPECT_EQ(callsBefore + c.written.size(), standInDword(L"Registry.Calls"));
    const std::wstring key = kEvents + L"\\" + std::to_wstring(c.key);
    // The text holds the key, the value name, type 4 (REG_DWORD) and size 4. The closing 1 is not
    // the stored number, as it is the same for source types 0 and 1.
    EXPECT_EQ(key + L"|SourceType|4|4|1", standInText(L"Registry.Last")) << "protected DWORDs of HKLM";
    for (const wchar_t* name : c.written) {
      EXPECT_TRUE(protectedValueExists(key, name)) << narrow(name);
    }
    CQvCloudEventData reloaded(c.key);
    ASSERT_TRUE(reloaded.valid());
    // A definition of source type 1 stores only where its value lies, so the text has to be
    // fetched before value() is compared.
    if (c.source == 1) {
      EXPECT_EQ(0u, reloaded.LoadDataFromSource());
    }
    EXPECT_EQ(c.source, reloaded.sourceType());
    EXPECT_EQ(2u, reloaded.aggregationType());
    EXPECT_EQ(1u, reloaded.forceUpload());
    ASSERT_NE(nullptr, reloaded.value());
    EXPECT_STREQ(c.reloaded, reloaded.value());
  }
}

// The helper refuses one value: Save reports it (the first failure), the values after it are
// still written.
TEST_F(CloudEventSurrogate, ARefusedValueIsReportedAndTheOthersWritten) {
  steerStandIn(L"AggregationType", E_ACCESSDENIED);
  NorvelTest::LogCapture log;
  {
    CQvCloudEventData event(9073, 1, 0, L"kept");
    event.setWriterPlatform(std::make_shared<LowRightsWriter>());
    // The helper's E_ACCESSDENIED does not come through as such: Save reports 13,
    // ERROR_INVALID_DATA, the same number as in the log line.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_DATA), event.Save());
  }
  EXPECT_EQ(5u, standInDword(L"Registry.Calls")) << "every value was asked for";
  const std::wstring key = kEvents + L"\\9073";
  EXPECT_FALSE(protectedValueExists(key, L"AggregationType"));
  for (const wchar_t* name : {L"EventKey", L"IsForceUpload", L"Value", L"SourceType"}) {
    EXPECT_TRUE(protectedValueExists(key, name)) << narrow(name);
  }
  EXPECT_TRUE(log.hasText(L"Failed to write REGVALUE_QVCLOUD_AGGREGATIONTYPE, dwRet = 13"));
  CQvCloudEventData reloaded(9073);
  ASSERT_TRUE(reloaded.valid()) << "the value and the source type came after the refusal";
  EXPECT_STREQ(L"kept", reloaded.value());
  // The event was made with aggregation type 1; the refused value is missing from the registry and
  // reads as 0, without making the definition invalid.
  EXPECT_EQ(0u, reloaded.aggregationType());
}

}  // namespace
