// The product value repository (the upload policy turned into points) and the radar (the
// points read, and read again when the statistics key changes), against the real registry
// with HKLM redirected to a key of the test's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "product_value_radar.h"
#include "product_value_repository.h"

namespace {

using CloudEnlist::ProductValuePoint;
using CloudEnlist::ProductValuePoints;
using NorvelTest::HklmSandbox;
using NorvelTest::LogCapture;

// The statistics key of the radar tests: the first test creates it and changes values under it,
// the second leaves it out to see the radar start without it.
const wchar_t kStats[] = L"SOFTWARE\\Quorva\\QWK\\Settings\\Stats";

// A client wrapper whose policy is scripted.
class PolicyClient : public CloudEnlist::NVBClientAPIWrapper {
 public:
  // Keeps the pointer and copies no text, so the policy has to outlive the client; the tests pass
  // string literals.
  PolicyClient(HRESULT result, const wchar_t* policy) : result_(result), policy_(policy) {}
  // Notes what it was asked for, a null argument as empty text, and hands out a new BSTR that the
  // caller has to free. A null policy_ gives a null BSTR whatever the result is, so that S_OK
  // without a text can be scripted too.
  HRESULT GetPolicy(BSTR appId, BSTR name, BSTR* policy) override {
    askedAppId = appId != nullptr ? appId : L"";
    askedName = name != nullptr ? name : L"";
    *policy = policy_ != nullptr ? SysAllocString(policy_) : nullptr;
    return result_;
  }
  std::wstring askedAppId;
  std::wstring askedName;

 private:
  HRESULT result_;
  const wchar_t* policy_;
};

// Ordered by name, and lets the test look points up with a plain wide string.
std::map<std::wstring, ProductValuePoint> sorted(const ProductValuePoints& points) {
  return std::map<std::wstring, ProductValuePoint>(points.begin(), points.end());
}

// The path is cut at its first and last separators: the hive stands before the first, the value
// name after the last, the sub-key between them. `HKLM\SOFTWARE\Quorva\QWK\Settings\Stats\Hits`
// gives `software\quorva\qwk\settings\stats` and `hits`. `hklm\V` has a single separator, so its
// sub-key is empty.
TEST(QvProductValueRepository, PolicyInCapitalsBecomesLowerCasePoints) {
  CloudEnlist::QvProductValueRepository repository;
  auto client = std::make_shared<PolicyClient>(
      S_OK,
      LR"({"Hits":"HKLM\\SOFTWARE\\Quorva\\QWK\\Settings\\Stats\\Hits","User":"HKCU\\Software\\A\\B\\Count",)"
      LR"("Classes":"HKCR\\X\\V","Users":"HKU\\S\\V","Top":"hklm\\V","Bare":"nopath"})");
  LogCapture log;
  ASSERT_TRUE(repository.Populate_PointProduct_PolicyRepository(client));
  EXPECT_EQ(L"e535143b-8b50-86c0-3e97-848919e0950d", client->askedAppId);
  EXPECT_EQ(L"policy_general_settings.registry_keys_to_upload_to_context", client->askedName);
  const auto points = sorted(repository.points());
  // Six, because "Bare" still becomes a point: its path has no separator, so it is recorded as
  // improper and the point keeps a null hive and empty texts.
  ASSERT_EQ(6u, points.size());
  struct Expected {
    const wchar_t* name;
    HKEY hive;
    const wchar_t* subKey;
    const wchar_t* value;
  } expected[] = {
      {L"bare", nullptr, L"", L""},
      {L"classes", HKEY_CLASSES_ROOT, L"x", L"v"},
      {L"hits", HKEY_LOCAL_MACHINE, L"software\\quorva\\qwk\\settings\\stats", L"hits"},
      {L"top", HKEY_LOCAL_MACHINE, L"", L"v"},
      {L"user", HKEY_CURRENT_USER, L"software\\a\\b", L"count"},
      {L"users", HKEY_LOCAL_MACHINE, L"s", L"v"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(std::string(e.name, e.name + wcslen(e.name)));
    auto found = points.find(e.name);
    // An assertion that ends the test, since the lines below dereference the iterator.
    ASSERT_NE(points.end(), found);
    EXPECT_EQ(e.name, found->second.name);
    EXPECT_EQ(e.hive, found->second.hive);
    EXPECT_EQ(e.subKey, found->second.subKey);
    EXPECT_EQ(e.value, found->second.valueName);
  }
  EXPECT_TRUE(log.has(4, L"QvProductValueRepository::FullPathToStruct", L"Improper RegPath in Policy"));
  EXPECT_TRUE(log.has(3, L"QvProductValueRepository::Populate_PointProduct_PolicyRepository",
                      L"Key: hits Path: software\\quorva\\qwk\\settings\\stats Value: hits"));
}

// A policy is read as JSON: its escapes are undone (one separator for each escaped pair) and
// its string members are the points. Only a text that is not JSON at all (the older form with
// single separators, or a text cut short) is cut by the flat reader.
TEST(QvProductValueRepository, PolicyFormsAndTheirPoints) {
  // The order of parsing and lower-casing matters for `HKLM\Nodes\T`. `\N` and `\T` are not JSON
  // escapes, so the text is refused as JSON and goes to the flat reader. Put into lower case
  // first, `\n` and `\t` would parse as a line feed and a tab, and the path would be lost without
  // an error.
  struct Case {
    const char* what;
    const wchar_t* policy;
    std::map<std::wstring, std::wstring> points;  // name -> sub-key "|" value name
    const wchar_t* record;                        // one record it must leave, or null
  } cases[] = {
      {"escaped separators", LR"({"Hits":"HKLM\\SOFTWARE\\Quorva\\QWK\\Settings\\Stats\\Hits"})",
       {{L"hits", L"software\\quorva\\qwk\\settings\\stats|hits"}}, nullptr},
      {"white space and unicode escapes", L" {\"A\" : \"hklm\\\\k\\u005Cv\" ,\"B\":\"hkcu\\\\x\\\\y\"} ",
       {{L"a", L"k|v"}, {L"b", L"x|y"}}, nullptr},
      {"a colon and a comma inside a value", LR"({"T":"HKLM\\a:b,c\\V"})", {{L"t", L"a:b,c|v"}}, nullptr},
      {"braces inside a value", LR"({"T":"HKLM\\{k}\\V"})", {{L"t", L"{k}|v"}}, nullptr},
      {"members that are no string are skipped",
       LR"({"N":5,"O":{"x":"hklm\\a\\b"},"L":["hklm\\a\\b"],"Z":null,"S":"HKLM\\K\\V"})",
       {{L"s", L"k|v"}}, L"Policy member o is not a string, skipped"},
      {"the older form with single separators", LR"({"Hits":"HKLM\SOFTWARE\Quorva\Hits"})",
       {{L"hits", L"software\\quorva|hits"}}, nullptr},
      {"the older form in capitals that JSON would misread", LR"({"N":"HKLM\Nodes\T"})",
       {{L"n", L"nodes|t"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new repository for each policy, so that the points compared come from that policy alone.
    CloudEnlist::QvProductValueRepository repository;
    LogCapture log;
    ASSERT_TRUE(repository.Populate_PointProduct_PolicyRepository(std::make_shared<PolicyClient>(S_OK, c.policy)));
    std::map<std::wstring, std::wstring> points;
    for (const auto& entry : repository.points()) {
      // The name is held twice, as the map's key and inside the point, and the two have to agree.
      EXPECT_EQ(entry.first, entry.second.name);
      points[entry.first] = entry.second.subKey + L"|" + entry.second.valueName;
    }
    EXPECT_EQ(points, c.points);
    if (c.record != nullptr) {
      EXPECT_TRUE(log.has(4, L"QvProductValueRepository::Populate_PointProduct_PolicyRepository", c.record));
    }
  }
  // JSON that is not an object of strings gives no point at all.
  for (const wchar_t* policy : {LR"(["hklm\\a\\b"])", LR"("hklm\\a\\b")", LR"({"N":1,"O":{}})"}) {
    SCOPED_TRACE(std::string(policy, policy + wcslen(policy)));
    CloudEnlist::QvProductValueRepository repository;
    LogCapture log;
    // An object whose members are all of other kinds counts as a failure, not as a success without
    // points.
    EXPECT_FALSE(repository.Populate_PointProduct_PolicyRepository(std::make_shared<PolicyClient>(S_OK, policy)));
    EXPECT_TRUE(repository.points().empty());
    EXPECT_TRUE(log.has(4, L"QvProductValueRepository::Populate_PointProduct_PolicyRepository",
                        L"ParsePlaneJsonToMap failed"));
  }
}

// The three cases in the table stop at fetching the policy, which leaves one record from
// GetPolicyItem and one from its caller. `{}` is fetched and fails only at the parse, so it leaves
// a different record.
TEST(QvProductValueRepository, PolicyThatCannotBeUsed) {
  struct Case {
    const char* name;
    HRESULT result;
    const wchar_t* policy;
    const wchar_t* record;  // of GetPolicyItem, besides the query record
  } cases[] = {
      {"call failed", HRESULT_FROM_WIN32(ERROR_NOT_FOUND), nullptr, L"Failed to read settings for category from the policy.\n"},
      {"no text", S_OK, nullptr, L"Failed to read settings for category from the policy.\n"},
      {"empty text", S_OK, L"", L"Policy settings from NVB is empty."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CloudEnlist::QvProductValueRepository repository;
    LogCapture log;
    EXPECT_FALSE(repository.Populate_PointProduct_PolicyRepository(std::make_shared<PolicyClient>(c.result, c.policy)));
    EXPECT_TRUE(repository.points().empty());
    EXPECT_TRUE(log.has(4, L"QvProductValueRepository::GetPolicyItem", c.record));
    EXPECT_TRUE(log.has(4, L"QvProductValueRepository::Populate_PointProduct_PolicyRepository",
                        L"Unable to fetch the policy settings for KYB_APP_ID"));
  }
  CloudEnlist::QvProductValueRepository repository;
  LogCapture log;
  EXPECT_FALSE(repository.Populate_PointProduct_PolicyRepository(std::make_shared<PolicyClient>(S_OK, L"{}")));
  EXPECT_TRUE(log.has(4, L"QvProductValueRepository::Populate_PointProduct_PolicyRepository",
                      L"ParsePlaneJsonToMap failed"));
  // Without a client the call has to return false and not dereference the pointer.
  EXPECT_FALSE(repository.Populate_PointProduct_PolicyRepository(nullptr));
}

// The repository gets its client from a factory passed to the constructor. One factory here
// returns a null pointer, the other a client whose own Initialize fails.
TEST(QvProductValueRepository, InitializeReportsAClientThatCannotBeMade) {
  struct FailingClient : CloudEnlist::NVBClientAPIWrapper {
    HRESULT Initialize() override { return REGDB_E_CLASSNOTREG; }
  };
  CloudEnlist::QvProductValueRepository noClient([] { return std::shared_ptr<CloudEnlist::NVBClientAPIWrapper>(); });
  CloudEnlist::QvProductValueRepository failing([] { return std::make_shared<FailingClient>(); });
  LogCapture log;
  EXPECT_FALSE(noClient.Initialize());
  EXPECT_FALSE(failing.Initialize());
  // Compares the complete list: each failure leaves exactly one record, so after a null client
  // nothing further is tried.
  EXPECT_EQ((std::vector<LogCapture::Record>{{4, L"Unable create a shared pointer for NVBClientAPIWrapper"},
                                             {4, L"NVB Initialized failed"}}),
            log.of(L"QvProductValueRepository::Initialize"));
}

// Fills the struct by position, so it depends on the field order name, hive, subKey, valueName.
ProductValuePoint point(const wchar_t* name, HKEY hive, const std::wstring& subKey, const wchar_t* value) {
  return ProductValuePoint{name, hive, subKey, value};
}

// Starts with an entry the radar does not know. The callers compare the whole map, so
// copyCollatedValues has to replace the contents, not add to them as the flat reader does.
std::map<std::wstring, std::wstring> collated(const CloudEnlist::QvProductValueRadar& radar) {
  CloudEnlist::ContextMap values = CloudEnlist::makeContextMap();
  values[L"stale"] = L"overwritten";
  radar.copyCollatedValues(values);
  return std::map<std::wstring, std::wstring>(values.begin(), values.end());
}

// Waits until the radar's copy holds `expected` (the watcher re-reads on its own thread).
bool waitFor(const CloudEnlist::QvProductValueRadar& radar, const std::map<std::wstring, std::wstring>& expected) {
  // Looks up to 100 times, 50 ms apart, so it gives up after about 5 seconds but returns at the
  // first match.
  for (int i = 0; i < 100; ++i) {
    if (collated(radar) == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(QvProductValueRadar, ReadsDwordsAsSignedTextAndReadsAgainOnChange) {
  // Declared before the radar and so destroyed after it: HKLM stays redirected until the radar is
  // gone.
  HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  const std::wstring deeper = std::wstring(kStats) + L"\\Deeper";
  // All 32 bits set: read as a signed number this is -1, the text expected below.
  ASSERT_TRUE(HklmSandbox::setDword(kStats, L"Hits", 4294967295u));
  // The text looks like a number, so only a check of the registry type can turn it away.
  ASSERT_TRUE(HklmSandbox::setText(kStats, L"Name", L"5"));
  ASSERT_TRUE(HklmSandbox::setDword(deeper, L"Count", 7));
  const ProductValuePoints points = {
      {L"hits", point(L"hits", HKEY_LOCAL_MACHINE, kStats, L"Hits")},
      {L"name", point(L"name", HKEY_LOCAL_MACHINE, kStats, L"Name")},
      {L"count", point(L"count", HKEY_LOCAL_MACHINE, deeper, L"Count")},
      {L"missing", point(L"missing", HKEY_LOCAL_MACHINE, kStats, L"Missing")},
      {L"bare", point(L"bare", nullptr, L"", L"")},
  };
  CloudEnlist::QvProductValueRadar radar;
  LogCapture log;
  radar.Initialize(points);
  // Points that could not be read are absent from the copy; they do not appear as empty text or as
  // 0.
  EXPECT_EQ((std::map<std::wstring, std::wstring>{{L"hits", L"-1"}, {L"count", L"7"}}), collated(radar));
  EXPECT_TRUE(log.has(4, L"QvProductValueRadar::_getDWORDRegKeyValue", L"Failed to query key registry value from Name"))
      << "a REG_SZ point fails the type check";
  EXPECT_TRUE(log.has(4, L"QvProductValueRadar::_collateProductValues",
                      std::wstring(L"Failed to get value from registry: ") + kStats + L"\\Name"));
  EXPECT_TRUE(log.has(4, L"QvProductValueRadar::_getDWORDRegKeyValue", L"Failed to open registry key "))
      << "a point without a location is never read";

  // One change under the key: every point is read again, a failed one keeps its value.
  ASSERT_TRUE(HklmSandbox::setDword(deeper, L"Count", 9));
  // The last write is in the statistics key itself, so the wait does not depend on whether a
  // change in a sub-key wakes the watcher.
  ASSERT_TRUE(HklmSandbox::setDword(kStats, L"Hits", 5));
  EXPECT_TRUE(waitFor(radar, {{L"hits", L"5"}, {L"count", L"9"}})) << "no re-read after the change";
  RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, deeper.c_str(), L"Count");
  // Written after the delete, so that its arrival shows a re-read has run. 0x80000000 is the
  // lowest signed 32-bit number, -2147483648.
  ASSERT_TRUE(HklmSandbox::setDword(kStats, L"Missing", 0x80000000u));
  // Count is gone from the registry by now, yet its last good value, 9, has to stay.
  EXPECT_TRUE(waitFor(radar, {{L"hits", L"5"}, {L"count", L"9"}, {L"missing", L"-2147483648"}}));

  radar.stop();
  ASSERT_TRUE(HklmSandbox::setDword(kStats, L"Hits", 6));
  // Gives a watcher that was still running time to pick up the 6; without the pause the check
  // below could pass too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(L"5", collated(radar)[L"hits"]) << "read again after stop";
}

TEST(QvProductValueRadar, WithoutTheStatisticsKeyTheFirstReadStays) {
  HklmSandbox sandbox;
  ASSERT_TRUE(sandbox.ok());
  // Outside the statistics key, which this test never creates.
  const std::wstring other = L"SOFTWARE\\Quorva\\Other";
  ASSERT_TRUE(HklmSandbox::setDword(other, L"V", 3));
  CloudEnlist::QvProductValueRadar radar;
  LogCapture log;
  radar.Initialize({{L"v", point(L"v", HKEY_LOCAL_MACHINE, other, L"V")}});
  // The first read goes to each point's own key, so it works although there is nothing to watch.
  EXPECT_EQ((std::map<std::wstring, std::wstring>{{L"v", L"3"}}), collated(radar));
  EXPECT_TRUE(log.has(4, L"QvProductValueRadar::Initialize", L"Failed to open ProductValue Path. Error: 0x00000002"));
  EXPECT_TRUE(log.has(4, L"QvProductValueRadar::_monitorProductValues", L"Failed to register_notification"));
  // stop has to return even when no notification was ever registered.
  radar.stop();
}

}  // namespace
