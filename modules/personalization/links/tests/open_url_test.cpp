// The open-URL business logic over a double of its dependency, and the readers
// it builds on: the query parameters (encoding, digests and their salts, the
// account manager's values, the machine ids), the cloud link policy and the
// cohort record. The account manager, the cloud client and its cache are the
// suite's COM stand-ins; the machine is set up as an installed product
// (launcher_fixture.h) and every key touched is put back.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/com_owners.h"
#include "base/qv_registry.h"
#include "base/unique_handle.h"
#include "launcher_fixture.h"
#include "links/cloud_link_info.h"
#include "links/open_url_business_logic.h"
#include "links/query_params.h"
#include "norvel_test/analytics_capture.h"
#include "norvel_test/stand_ins.h"
#include "services/percent_encoding.h"

namespace {

using LauncherTest::LauncherMachine;
using LauncherTest::narrow;
using NShimLayer::COpenUrlBusinessLogic;
using NShimLayer::IOpenUrlDep;

// Tests steer the suite's COM servers by writing values under this key, one subkey per server, and
// read call counts back from the same place. A value has to be written before the product call
// that is meant to see it.
const std::wstring kStandIns = L"SOFTWARE\\Quorva\\QWK\\TestStandIns";
const std::wstring kSubMgr = kStandIns + L"\\SubMgr";
const std::wstring kCloudClient = kStandIns + L"\\CloudClient";
const std::wstring kCloudCache = kStandIns + L"\\CloudCache";
const std::wstring kUrlHandler = kStandIns + L"\\UrlHandler";
const std::wstring kQvUtil = kStandIns + L"\\QvUtil";
const std::wstring kApps = L"SOFTWARE\\Quorva\\QWK\\Settings\\ApplicationInfo";
const std::wstring kAnalytics = L"SOFTWARE\\Quorva\\QvClientAnalytics";
// The lengths matter: 15 units here and 17 in the next salt. DigestsNeedBothSaltsInTheirForm shows
// 14 or 16 units refused for the first and 16 for the second, so a changed salt must keep its
// length, and both digests below must then be worked out again.
const wchar_t kDigestSalt[] = L"Salt-of-15-char";
const wchar_t kScrambleSalt[] = L"Scramble-17-chars";

// Digests under the salts above, worked out apart from the product.
const wchar_t kDigestOfA[] = L"1ec69bc77942654d2b219d595bfe7ba622";
const wchar_t kDigestOfEmail[] = L"f4455eed9654c6a9b4f06ff074a7d68d0252034e012c1d0348";  // "a b#c@x.y"

// An absent field comes back as "(missing)", so a failed comparison tells a field that was never
// sent from one that was sent empty.
std::wstring field(const Norvel::Analytics::ParameterMap& hit, const wchar_t* name) {
  auto found = hit.find(name);
  return found == hit.end() ? L"(missing)" : found->second;
}

// The machine with the suite's stand-ins: applications besides the product's
// own, their subscription values, the salts of the digests.
class LinksMachine : public LauncherMachine {
 protected:
  // The base goes first because it prepares the machine the salts are written to. Each test of
  // this fixture therefore starts with two good salts, and one that needs bad ones overwrites
  // them.
  void SetUp() override {
    LauncherMachine::SetUp();
    setSalts(kDigestSalt, kScrambleSalt);
  }
  void setSalts(const std::wstring& digest, const std::wstring& scramble) {
    setProtected(L"QueryDigestSalt", digest);
    setProtected(L"QueryScrambleSalt", scramble);
  }
  // Writes as the product's protected values are stored, in the 64-bit view. The byte count
  // includes the terminating null, so a salt of 15 units is written as 32 bytes. A failed
  // assertion leaves only this helper, not the test that called it.
  void setProtected(const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(
        QvRegSetValue(HKEY_LOCAL_MACHINE, kQwk.c_str(), name, REG_SZ, value.c_str(),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)), QV_REG_PROTECTED | QV_REG_VIEW_64),
        0u);
  }
  // An installed application, with these subscription values.
  void application(const std::wstring& code, const std::map<std::wstring, std::wstring>& properties = {}) {
    // The application counts as installed by the mere presence of this key, which gets no values.
    // Its subscription values go under the account manager's key instead, in a subkey of the same
    // code.
    Norvel::UniqueHKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kApps + L"\\" + code).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, key.put(), nullptr),
              0);
    for (const auto& [name, value] : properties) setText(kSubMgr + L"\\" + code, name.c_str(), value);
  }
  // The result of the read is not looked at: if the value does not exist yet, calls keeps its 0,
  // which is the right count for a function nobody has asked.
  DWORD machineIdCalls() {
    DWORD calls = 0;
    DWORD size = sizeof calls;
    RegGetValueW(HKEY_LOCAL_MACHINE, kQvUtil.c_str(), L"GetMachineID.Calls", RRF_RT_REG_DWORD, nullptr, &calls, &size);
    return calls;
  }

  // As a member it is built before SetUp and destroyed after TearDown, so it spans everything a
  // test writes under the analytics key, such as the DeviceID of
  // DeviceIdFallsBackToTheAnalyticsId.
  NorvelTest::SavedRegistryKey analytics{HKEY_LOCAL_MACHINE, kAnalytics};
};

// --- query text
// ----------------------------------------------------------------------

TEST(QueryText, ValuesArePercentEncodedAndDecodedAsUtf8) {
  const struct {
    const wchar_t* value;
    const wchar_t* encoded;
  } cases[] = {
      {L"a+b&c@x.y", L"a%2Bb%26c%40x.y"},
      {L"a b#c=d?e/f", L"a%20b%23c%3Dd%3Fe%2Ff"},
      {L"Plain-0.9_x~", L"Plain-0.9_x~"},
      {L"\u00e9\u20ac", L"%C3%A9%E2%82%AC"},
      {L"%41", L"%2541"},
      {L"", L""},
  };
  // Each row is checked in both directions. The "%41" row shows why the percent sign itself must
  // be encoded: left alone, it would decode to "A" instead of the text that went in.
  for (const auto& c : cases) {
    EXPECT_EQ(Norvel::percentEncode(c.value), c.encoded) << narrow(c.encoded);
    // The result is an optional, so the empty row must give a present, empty string. Failure is a
    // different answer, nullopt, as the next loop expects.
    EXPECT_EQ(Norvel::percentDecode(c.encoded), std::optional<std::wstring>(c.value)) << narrow(c.encoded);
  }
  // What names nothing: a "%" without two hexadecimal digits, bytes that are no UTF-8 (a lone
  // continuation byte, an overlong form, a surrogate), a NUL.
  for (const wchar_t* bad : {L"a%", L"a%4", L"%G1", L"%80", L"%C0%AF", L"%ED%A0%80", L"%00", L"%E2%82"}) {
    // One bad sequence refuses the whole value; nothing is decoded in part. The last entry is a
    // cut-off sequence: E2 announces three bytes and only two follow.
    EXPECT_EQ(Norvel::percentDecode(bad), std::nullopt) << narrow(bad);
  }
  // Four UTF-8 bytes become one character outside the basic plane, which takes two wchar_t units
  // on Windows. The unencoded space is accepted and kept.
  EXPECT_EQ(Norvel::percentDecode(L"%F0%9F%98%80 x"), std::optional<std::wstring>(L"\U0001F600 x"));
  std::wstring url = L"https://h/?x=1";
  // The parameter is added to the string in place with a leading "&", and its value is encoded on
  // the way, so callers pass it raw. Passing encoded text would encode it twice.
  QvQueryText::appendParameter(url, L"email", L"a+b");
  EXPECT_EQ(url, L"https://h/?x=1&email=a%2Bb");
}

// A digest is 32 hexadecimal digits of hash followed by the value's own units, each XORed with a
// unit of the second salt, starting at that salt's second unit. For "f" this is 0x66 with "c",
// 0x63, which gives 05. The tail grows with the value, so digests have no fixed length.
TEST(QueryDigest, HashThenEachUnitCombinedWithTheSecondSalt) {
  const QvQueryText::DigestSalts salts{kDigestSalt, kScrambleSalt};
  EXPECT_EQ(digestQueryValue(L"A", salts), kDigestOfA);
  EXPECT_EQ(digestQueryValue(L"a b#c@x.y", salts), kDigestOfEmail);
  // A unit that combines to less than 0x10 keeps two digits; one of 0x100 or
  // above has more.
  EXPECT_EQ(digestQueryValue(L"f", salts).substr(32), L"05");
  // 0x263a XOR 0x63 is 0x2659, written with all four digits. substr(32) skips the hash so that
  // only the combined part is compared.
  EXPECT_EQ(digestQueryValue(L"\u263a", salts).substr(32), L"2659");
  // An empty value stays empty and is not turned into a hash of the salts alone.
  EXPECT_EQ(digestQueryValue(L"", salts), L"");
}

// --- the salts and the account manager's values
// --------------------------------------

TEST_F(LinksMachine, DigestsNeedBothSaltsInTheirForm) {
  // The faulty rows miss by one unit in length, except the one with a tab, which has the right 15
  // units but a character that is refused, and the one with no second salt at all.
  const struct {
    const wchar_t* digest;
    const wchar_t* scramble;  // nullptr: missing
    const wchar_t* fault;     // the value the record names; nullptr: the salts are good
  } cases[] = {
      {kDigestSalt, kScrambleSalt, nullptr},
      {L"Salt-of-14-chr", kScrambleSalt, L"QueryDigestSalt"},
      {L"Salt-of-16-chars", kScrambleSalt, L"QueryDigestSalt"},
      {L"Salt-of-15\tchar", kScrambleSalt, L"QueryDigestSalt"},
      {kDigestSalt, L"Scramble-16-char", L"QueryScrambleSalt"},
      {kDigestSalt, nullptr, L"QueryScrambleSalt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.digest) + " / " + (c.scramble ? narrow(c.scramble) : "missing"));
    setProtected(L"QueryDigestSalt", c.digest);
    if (c.scramble != nullptr) {
      setProtected(L"QueryScrambleSalt", c.scramble);
    } else {
      removeValue(kQwk, L"QueryScrambleSalt");
    }
    // Cleared for each row, since the search below goes through every record and would otherwise
    // accept a fault named by an earlier row.
    log.clear();
    QvQueryText::DigestSalts salts;
    EXPECT_EQ(QvQueryText::readDigestSalts(salts, L"test", L"test"), c.fault == nullptr);
    std::wstring url = L"u";
    // The second argument chooses the form: 1 sends digests, which need the salts, and 0 sends the
    // ids as they are. A digest that cannot be made leaves the URL untouched.
    CQvQueryParams::AddHWId(url, 1);
    if (c.fault == nullptr) {
      EXPECT_EQ(salts.digest, c.digest);
      EXPECT_EQ(url.substr(0, 14), L"u&hardware_id=");
    } else {
      EXPECT_EQ(url, L"u");  // the ids are not sent in clear instead
      bool named = false;
      for (const auto& record : log.records()) {
        named |= record.level == 4 && record.text.find(c.fault) != std::wstring::npos;
      }
      EXPECT_TRUE(named) << log.dump();
    }
  }
  // In clear the ids go out whatever the salts.
  std::wstring url = L"u";
  // The last row left QueryScrambleSalt missing, so this call runs without a usable pair of salts
  // and still has to add both ids.
  CQvQueryParams::AddHWId(url, 0);
  EXPECT_EQ(url,
            L"u&hardware_id=QVUTIL-STANDIN-HARDWARE&windows_id=QVUTIL-"
            L"STANDIN-SOFTWARE");
}

TEST_F(LinksMachine, AccountValuesComeFromTheApplicationsBesidesTheProduct) {
  std::wstring url = L"u";
  CQvQueryParams::AddEmailQString(url, 0);
  CQvQueryParams::AddSegmentParams(url);
  EXPECT_EQ(url, L"u");  // no applications
  bool refused = false;
  for (const auto& record : log.records()) {
    refused |= record.level == 4 && record.text.rfind(L"Failed QueryAppList", 0) == 0;
  }
  EXPECT_TRUE(refused) << log.dump();

  // QWK is the product's own entry and must be passed over. Its values are all "own", so they
  // would show up at once in the results below.
  application(L"QWK", {{L"e_mail", L"own@x.y"}, {L"segmentid", L"own"}});
  application(L"TQJ", {{L"segmenttypeid", L"s t"}});
  application(L"XRY", {{L"e_mail", L"a b#c@x.y"}, {L"segmentid", L"9"}, {L"segmenttypeconfigid", L"c"}});
  url = L"u";
  // The email search does not stop at the first application: TQJ has no e_mail, so the address
  // comes from XRY.
  CQvQueryParams::AddEmailQString(url, 0);
  EXPECT_EQ(url, L"u&email=a%20b%23c%40x.y");
  url = L"u";
  CQvQueryParams::AddEmailQString(url, 1);
  EXPECT_EQ(url, std::wstring(L"u&email=") + kDigestOfEmail);
  // Only the first record counts for the segment parameters.
  url = L"u";
  // TQJ comes first and has only segmenttypeid. The segmentid and segmenttypeconfigid of XRY are
  // not used to fill the gaps, and a parameter without a value is left out.
  CQvQueryParams::AddSegmentParams(url);
  EXPECT_EQ(url, L"u&segmenttypeid=s%20t");
  std::wstring value;
  // Unlike the segment parameters, a single attribute is looked for across the records: it passes
  // TQJ, which lacks it, and finds the 9 of XRY.
  EXPECT_TRUE(ReadAttributeFromSubDB(value, L"segmentid"));
  EXPECT_EQ(value, L"9");
  // A failed read also empties its output; the "9" of the read before must not survive for a
  // caller that ignores the result.
  EXPECT_FALSE(ReadAttributeFromSubDB(value, L"nothing"));
  EXPECT_EQ(value, L"");
}

TEST_F(LinksMachine, MachineIdsAreAskedOnlyUntilTheFirstSuccess) {
  std::wstring first = L"u";
  CQvQueryParams::AddHWId(first, 0);
  // The count is taken after the first call and compared with itself later, not with a fixed
  // number, so the test holds even if an earlier test in the process has already filled the cache.
  const DWORD calls = machineIdCalls();
  std::wstring second = L"u";
  CQvQueryParams::AddHWId(second, 0);
  EXPECT_EQ(machineIdCalls(), calls);
  EXPECT_EQ(second, first);
  EXPECT_EQ(second,
            L"u&hardware_id=QVUTIL-STANDIN-HARDWARE&windows_id=QVUTIL-"
            L"STANDIN-SOFTWARE");
  EXPECT_TRUE(log.has(1, L"Getting machine ID from cache."));
}

// The readers bring their own COM: a thread that has none still gets every
// value.
TEST_F(LinksMachine, ReadersWorkOnAThreadWithoutCom) {
  application(L"TQJ", {{L"e_mail", L"me@x.y"}, {L"segmentid", L"4"}});
  setText(kCloudClient, L"ClientId", L"CID 2");
  std::wstring url = L"u";
  // The lambda writes to url by reference. The join comes before url is compared, so the two
  // threads never use it at once.
  std::thread([&] {
    CQvQueryParams::AddEmailQString(url, 0);
    CQvQueryParams::AddNVBDeviceID(url);
    CQvQueryParams::AddCdi(url);
    CQvQueryParams::AddSegmentParams(url);
    // And leave none behind.
    Norvel::ScopedCoInit probe(COINIT_APARTMENTTHREADED);
    // S_OK means this was the first initialization on the thread. If a reader had left COM
    // initialized, the answer would be S_FALSE, or an error for a different threading model.
    EXPECT_EQ(probe.result(), S_OK);
  }).join();
  // One ClientId feeds both cui and cdi, and its space is encoded in each.
  EXPECT_EQ(url, L"u&email=me%40x.y&cui=CID%202&cdi=CID%202&segmentid=4");
}

TEST_F(LinksMachine, DeviceIdFallsBackToTheAnalyticsId) {
  // With the client id empty and no analytics id stored yet, neither call may append anything, not
  // even a name with an empty value.
  setText(kCloudClient, L"ClientId", L"");
  std::wstring url = L"u";
  CQvQueryParams::AddNVBDeviceID(url);
  CQvQueryParams::AddCdi(url);
  EXPECT_EQ(url, L"u");
  EXPECT_TRUE(log.has(4, L"Failed to retrieve device ID from NVB SDK!"));
  setText(kAnalytics, L"DeviceID", L"D&1");
  // The analytics id is read on each call, so the value written just above is seen although the
  // call before found none. Its "&" has to be encoded, or it would start a new parameter.
  CQvQueryParams::AddCdi(url);
  EXPECT_EQ(url, L"u&cdi=D%261");
}

// --- the cloud readers
// -----------------------------------------------------------------

TEST(CloudLinkPolicy, TheItemsJsonRules) {
  // Only url is required, as a string that is not empty. A destination that is missing, a string,
  // a real number such as 2.0, or one past the 32-bit range becomes 4, and a refreshable that is
  // no boolean becomes false; neither makes the item fail.
  const struct {
    const wchar_t* text;
    bool ok;
    const wchar_t* url;
    int32_t destination;
    bool refreshable;
    const wchar_t* reason;
  } cases[] = {
      {LR"({"url":"https://p/x"})", true, L"https://p/x", 4, false, L""},
      {LR"({"url":"u","destination":1,"refreshable":true})", true, L"u", 1, true, L""},
      {LR"({"url":"u","destination":-2147483648,"refreshable":false})", true, L"u", INT32_MIN, false, L""},
      {LR"({"url":"u","destination":2.0})", true, L"u", 4, false, L""},
      {LR"({"url":"u","destination":2147483648})", true, L"u", 4, false, L""},
      {LR"({"url":"u","destination":"2","refreshable":"true"})", true, L"u", 4, false, L""},
      {LR"({"url":"","destination":2})", false, L"", 0, false, L"url Not Found"},
      {LR"({"url":5})", false, L"", 0, false, L"url Not Found"},
      {LR"({"destination":2})", false, L"", 0, false, L"url Not Found"},
      {LR"(["url","u"])", false, L"", 0, false, L"Invalid Policy Item"},
      {LR"({"url":"u")", false, L"", 0, false, L"Invalid Policy Item"},
      {L"", false, L"", 0, false, L"Invalid Policy Item"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.text));
    std::wstring url, reason;
    int32_t destination = 0;
    bool refreshable = false;
    EXPECT_EQ(parseLinkPolicy(L"buy", c.text, url, destination, refreshable, reason), c.ok);
    // The reason is checked for good items too, where it must be empty. The other outputs are
    // compared only on success, so the values in the failing rows of the table are fillers.
    EXPECT_EQ(reason, c.reason);
    if (c.ok) {
      EXPECT_EQ(url, c.url);
      EXPECT_EQ(destination, c.destination);
      EXPECT_EQ(refreshable, c.refreshable);
    }
  }
}

TEST(CloudCohort, TheIdOfTheNewRecordElseTheOld) {
  // The record is JSON whose "new" and "old" members are strings holding JSON again, so it is
  // parsed twice. "old" is used only when "new" is absent or not a string: a "new" text without an
  // id gives an empty result even though "old" has 8. An id of 4294967296, which is 2 to the 32nd,
  // is out of range and also gives nothing.
  const struct {
    const wchar_t* record;
    const wchar_t* id;
  } cases[] = {
      {LR"({"new":"{\"id\":7}","old":"{\"id\":8}"})", L"7"},
      {LR"({"old":"{\"id\":-3}"})", L"-3"},
      {LR"({"new":5,"old":"{\"id\":8}"})", L"8"},
      {LR"({"new":"{\"name\":\"x\"}","old":"{\"id\":8}"})", L""},
      {LR"({"new":"{\"id\":4294967296}"})", L""},
      {LR"({"new":"{\"id\":\"7\"}"})", L""},
      {LR"({"new":"not json"})", L""},
      {LR"({"error":"COM failed"})", L""},
      {L"[", L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Norvel::CGetCohortId::cohortIdFromRecord(c.record), c.id) << narrow(c.record);
  }
}

TEST_F(LinksMachine, CloudReadersAskTheClientAndItsCache) {
  std::wstring url, reason;
  int32_t destination = 0;
  bool refreshable = false;
  // No policy has been written yet. The number in the reason is the HRESULT form of
  // ERROR_NOT_FOUND, 1168 or 0x490.
  EXPECT_FALSE(getLinkInfoFromBackendSever(L"buy", url, destination, refreshable, reason));
  EXPECT_EQ(reason, L"Get Policyitem Error:80070490");
  // The link's name is the last part of the policy's name: "buy" is looked up as
  // policy_general_settings.link_buy.
  setText(kCloudClient + L"\\Policies\\df77019b-eb61-4417-b1a7-ad644a389fb4", L"policy_general_settings.link_buy",
          LR"({"url":"https://p/x","destination":1})");
  EXPECT_TRUE(getLinkInfoFromBackendSever(L"buy", url, destination, refreshable, reason));
  EXPECT_EQ(url, L"https://p/x");
  EXPECT_EQ(destination, 1);

  EXPECT_EQ(Norvel::CGetCohortId::GetCohortId(), L"");
  EXPECT_TRUE(log.has(4,
                      L"Failed to GetData from NVB, Service Name: "
                      L"NVB_COHORT_V1 response: {\"error\":\"COM failed\"}"))
      << log.dump();
  setText(kCloudCache + L"\\e535143b-8b50-86c0-3e97-848919e0950d", L"NVB_COHORT_V1", LR"({"new":"{\"id\":7}"})");
  // The failed answer above was not kept: once the cache has a record, the same call returns its
  // id.
  EXPECT_EQ(Norvel::CGetCohortId::GetCohortId(), L"7");
}

// --- the business logic over a double of its dependency
// ----------------------------------

struct ContainerCall {
  // The strings and pairs are copies, because the pointers handed to the helper need not outlive
  // the call. A null pairs pointer is recorded as an empty set.
  bool inPlace = false;
  std::wstring url, title, options;
  DWORD hide = 0;
  LinkExtraPairs pairs;
};

// Expands a link to what `expansions` says (the link itself when it says
// nothing), answers the extra data a test sets, and records what would be
// opened.
class RecordingDep : public IOpenUrlDep {
 public:
  bool IsBrowserOverrideVetoed() override { return vetoed; }
  DWORD QvExpandVorpUrl(const wchar_t* link, wchar_t** expanded) override {
    // A failing expansion returns before anything is allocated, so the caller has nothing to free
    // and outstanding stays unchanged.
    if (expandStatus != 0) return expandStatus;
    auto found = expansions.find(link);
    const std::wstring text = found != expansions.end() ? found->second : link;
    *expanded = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    wcscpy(*expanded, text.c_str());
    // The text now belongs to the caller, who must give it back through FreeExpandedUrl. That call
    // subtracts one again, so a balance of 0 after an open proves that no expansion leaked or was
    // freed twice.
    ++outstanding;
    return 0;
  }
  DWORD QvShellExecute(const wchar_t* url) override {
    shell.push_back(url);
    return shellAnswer;
  }
  std::unique_ptr<NShimLayer::ScopeGuard> CreateScopeGuard() override {
    ++scopes;
    return std::make_unique<NShimLayer::ScopeGuard>();
  }
  void FreeExpandedUrl(wchar_t* expanded) override {
    --outstanding;
    CoTaskMemFree(expanded);
  }
  HRESULT OpenUrlInContainerHelper(bool inPlace, const wchar_t* url, const wchar_t* title, const wchar_t* optionText,
                                   DWORD hide, const LinkExtraPairs* pairs, LONG* result) override {
    containers.push_back({inPlace, url, title, optionText, hide, pairs ? *pairs : LinkExtraPairs{}});
    *result = containerAnswer;
    return S_OK;
  }
  DWORD GetVorpUrlExtraData(const wchar_t* link, LinkExtraData& data) override {
    extraAsked.push_back(link);
    // The data is filled only when the status is 0. With the default, ERROR_FILE_NOT_FOUND, the
    // link has no extra data and the caller's structure is left as it was.
    if (extraStatus == 0) data = extra;
    return extraStatus;
  }

  bool vetoed = false;
  DWORD expandStatus = 0;
  std::map<std::wstring, std::wstring> expansions;
  DWORD shellAnswer = 0;
  LONG containerAnswer = 0;
  DWORD extraStatus = ERROR_FILE_NOT_FOUND;
  LinkExtraData extra;

  std::vector<std::wstring> shell, extraAsked;
  std::vector<ContainerCall> containers;
  int outstanding = 0, scopes = 0;
};

class OpenUrlLogic : public LinksMachine {
 protected:
  void SetUp() override {
    LinksMachine::SetUp();
    enableUiHost(false);
  }
  LONG open(const wchar_t* link, const wchar_t* extraQuery = nullptr) {
    Norvel::UniqueBstr extra = Norvel::UniqueBstr::from(extraQuery != nullptr ? extraQuery : L"");
    // Reset to -1 so that a call which forgets to write its result cannot pass for success. A null
    // extra query is passed on as null, not as an empty string.
    result = -1;
    return logic.OpenUrlInContainer(link, extraQuery != nullptr ? extra.get() : nullptr, &result);
  }
  // The one report of the call.
  Norvel::Analytics::ParameterMap report() {
    std::vector<Norvel::Analytics::ParameterMap> reports;
    for (const auto& hit : transport->hits()) {
      // The transport may hold other hits, so only the open-URL ones are counted. The count uses
      // EXPECT because ASSERT cannot be used in a function that returns a value; with no report,
      // the empty map makes every field read "(missing)".
      if (field(hit, L"UniqueIdentifier") == L"qwk_open_url") reports.push_back(hit);
    }
    EXPECT_EQ(reports.size(), 1u);
    return reports.empty() ? Norvel::Analytics::ParameterMap{} : reports.back();
  }

  // The order of these members matters: they are initialized from top to bottom, so the transport
  // exists before the swap installs it, and dep before logic takes its address. The 1 from the
  // lambda is the connection state, reported as "Connected".
  std::shared_ptr<NorvelTest::RecordingTransport> transport = std::make_shared<NorvelTest::RecordingTransport>();
  NorvelTest::TransportSwap swap{{transport}};
  RecordingDep dep;
  COpenUrlBusinessLogic<IOpenUrlDep*> logic{&dep, [] { return 1; }};
  LONG result = -1;
};

TEST_F(OpenUrlLogic, ExtraDataAndTheOverrideRuleChooseTheRoad) {
  const struct {
    const char* name;
    DWORD status;
    DWORD openInPlace, overrideIpt;
    bool vetoed;
    DWORD textParams;
    const wchar_t* altUrl;
    int container;            // -1 the browser, 0 a new window, 1 in place
    const wchar_t* opened;    // the start of the URL opened
    const wchar_t* reported;  // the destination's report name
  } cases[] = {
      {"no extra data", ERROR_FILE_NOT_FOUND, 0, 0, false, 0, L"", -1, L"https://shop/buy?x=1&email=", L"browser"},
      {"in place, no override: browser", 0, 1, 0, false, 0, L"", -1, L"https://shop/buy?x=1&email=", L"browser"},
      {"another URL for the browser", 0, 2, 0, false, 0, L"https://alt/?a=1", -1, L"https://alt/?a=1&email=",
       L"browser"},
      {"in place, overridden", 0, 1, 1, false, 0, L"https://alt/?a=1", 1, L"https://shop/buy?x=1&email=", L"in_place"},
      {"new window, browser vetoed", 0, 2, 0, true, 0, L"", 0, L"https://shop/buy?x=1&email=", L"ui_container"},
      {"text parameters", 0, 0, 0, false, 1, L"", -1, L"https://shop/buy?x=1&email=me%40x.y&hardware_id=QVUTIL",
       L"browser"},
  };
  application(L"TQJ", {{L"e_mail", L"me@x.y"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned in place and not replaced by a new object, since logic keeps the address of dep.
    // This clears the recorded calls and restores the default answers for each row.
    dep = RecordingDep();
    dep.expansions[L"substlink:buy"] = L"https://shop/buy?x=1";
    dep.extraStatus = c.status;
    dep.extra.openInPlace = c.openInPlace;
    dep.extra.overrideIpt = c.overrideIpt;
    dep.extra.textParams = c.textParams;
    dep.extra.altUrl = c.altUrl;
    dep.extra.title = L"T";
    dep.vetoed = c.vetoed;
    transport->sent.clear();
    EXPECT_EQ(open(L"substlink:buy"), 0);
    EXPECT_EQ(result, 0);
    // The extra data is asked for once and under the link as given, not under its expansion.
    EXPECT_EQ(dep.extraAsked, std::vector<std::wstring>{L"substlink:buy"});
    std::wstring opened;
    if (c.container < 0) {
      ASSERT_EQ(dep.shell.size(), 1u);
      EXPECT_TRUE(dep.containers.empty());
      opened = dep.shell[0];
      EXPECT_EQ(opened.find(L"&shell=forced"), std::wstring::npos);
    } else {
      ASSERT_EQ(dep.containers.size(), 1u);
      EXPECT_TRUE(dep.shell.empty());
      EXPECT_EQ(dep.containers[0].inPlace, c.container == 1);
      EXPECT_EQ(dep.containers[0].title, L"T");
      opened = dep.containers[0].url;
      EXPECT_NE(opened.find(L"&shell=forced&sessionId="), std::wstring::npos) << narrow(opened);
    }
    // Only the start is compared, because what follows can vary with digests and session ids. The
    // text-parameters row is the one whose prefix spells out the email address.
    EXPECT_EQ(opened.compare(0, wcslen(c.opened), c.opened), 0) << narrow(opened);
    EXPECT_NE(opened.find(L"&cui=CID1&cdi=CID1"), std::wstring::npos) << narrow(opened);
    EXPECT_EQ(dep.outstanding, 0);
    EXPECT_EQ(dep.scopes, 1);
    const auto hit = report();
    EXPECT_EQ(field(hit, L"Hit.Label.2"), c.reported);
    EXPECT_EQ(field(hit, L"Hit.Source"), L"substlink:buy");
    EXPECT_EQ(field(hit, L"Hit.Label.4"), L"Connected");
    EXPECT_EQ(field(hit, L"Hit.Label.1").find(L"email="), std::wstring::npos);
  }
}

TEST_F(OpenUrlLogic, TheUrlAsFoundGoesToTheContainerWithTheExtraQueryOnly) {
  dep.extraStatus = 0;
  dep.extra.openInPlace = 3;
  dep.extra.overrideIpt = 1;
  dep.expansions[L"https://h/?x=1"] = L"https://expanded/";
  EXPECT_EQ(open(L"https://h/?x=1", L"a=1"), 0);
  ASSERT_EQ(dep.containers.size(), 1u);
  EXPECT_EQ(dep.containers[0].url, L"https://h/?x=1&a=1");
  // This road uses a new container window although the report calls it browser_as_is.
  EXPECT_FALSE(dep.containers[0].inPlace);
  EXPECT_EQ(field(report(), L"Hit.Label.2"), L"browser_as_is");
  EXPECT_TRUE(log.has(3, L"Adding in the starting '&' from = a=1"));
}

TEST_F(OpenUrlLogic, ExtraQueryAndAPagesSessionAreKept) {
  const struct {
    const wchar_t* expansion;
    const wchar_t* extraQuery;
    const wchar_t* session;  // the track's session afterwards
    const wchar_t* ends;     // the end of the URL opened
  } cases[] = {
      {L"https://h/?&sessionId=abc&x=1", L"&a=1", L"abc", L"&segmenttypeconfigid=&a=1"},
      {L"https://h/?x=1", L"&sessionId=def&b=2", L"def", L"&segmenttypeconfigid=&sessionId=def&b=2"},
      {L"https://h/?x=1&segid=5&cohortid=2", L"&segtyid=6", nullptr, L"&segmenttypeconfigid=&segtyid=6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.expansion));
    dep = RecordingDep();
    dep.expansions[L"l"] = c.expansion;
    // Each row gets its own logic object because the session lives in its track, and one found by
    // an earlier row must not carry over to the next.
    COpenUrlBusinessLogic<IOpenUrlDep*> fresh(&dep, [] { return 0; });
    Norvel::UniqueBstr extra = Norvel::UniqueBstr::from(c.extraQuery);
    EXPECT_EQ(fresh.OpenUrlInContainer(L"l", extra.get(), &result), 0);
    ASSERT_EQ(dep.shell.size(), 1u);
    const std::wstring& url = dep.shell[0];
    EXPECT_GE(url.size(), wcslen(c.ends));
    EXPECT_EQ(url.substr(url.size() - wcslen(c.ends)), c.ends) << narrow(url);
    // Each parameter once, whichever text held it.
    for (const wchar_t* name : {L"sessionId=", L"segid=", L"segtyid=", L"cohortid="}) {
      // The joined text gives the first place of the name in either string, and url may not hold
      // it again after that. A name in neither gives npos, whose + 1 wraps to 0, so all of url is
      // searched and nothing is found.
      const size_t first = (url + c.extraQuery).find(name);
      EXPECT_EQ(url.find(name, first + 1), std::wstring::npos) << narrow(name) << " in " << narrow(url);
    }
    if (c.session != nullptr) {
      EXPECT_EQ(fresh.track().sessionId(), c.session);
    } else {
      // Neither text brought a session, so one was generated: 36 characters, the length of a GUID
      // written without braces.
      EXPECT_EQ(fresh.track().sessionId().size(), 36u);
    }
  }
}

TEST_F(OpenUrlLogic, WhatStopsTheOpenIsReported) {
  const struct {
    const wchar_t* link;
    DWORD expandStatus;
    LONG result;
  } cases[] = {{nullptr, 0, 87}, {L"", 0, 2}, {L"substlink:nolink", ERROR_NOT_FOUND, ERROR_NOT_FOUND}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link ? narrow(c.link) : "null");
    dep = RecordingDep();
    dep.expandStatus = c.expandStatus;
    transport->sent.clear();
    // The method itself returns 0 even when nothing is opened; the failure is in result. A null
    // link gives 87, ERROR_INVALID_PARAMETER, an empty one 2, ERROR_FILE_NOT_FOUND, and a failed
    // expansion passes its own status on.
    EXPECT_EQ(open(c.link, L"a=1"), 0);
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(dep.shell.empty());
    EXPECT_TRUE(dep.containers.empty());
    const auto hit = report();
    EXPECT_EQ(field(hit, L"Hit.Result"), std::to_wstring(c.result));
    EXPECT_EQ(field(hit, L"Event.Label"), L"OpenUrlInContainerFailed");
  }
}

TEST_F(OpenUrlLogic, ThePluginMayTakeTheLink) {
  setLink(L"Links", L"buy", L"https://shop/buy");
  place(L"suitelibs\\urlhandler\\QvUrlHandler.dll", L"partner\\signed.dll");
  place(L"suitelibs\\urlhandler-unsigned\\QvUrlHandler.dll", L"partner\\unsigned.dll");
  place(L"suitelibs\\urlhandler-noexport\\QvUrlHandler.dll", L"partner\\noexport.dll");
  const struct {
    const char* name;
    std::wstring handler;
    DWORD continueFlag;
    bool called;
    bool opened;
  } cases[] = {
      {"stops", path(L"partner\\signed.dll"), 0, true, false},
      {"continues", path(L"partner\\signed.dll"), 1, true, true},
      {"unsigned", path(L"partner\\unsigned.dll"), 0, false, true},
      {"no entry", path(L"partner\\noexport.dll"), 0, false, true},
      {"not a full path", L"partner\\signed.dll", 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dep = RecordingDep();
    transport->sent.clear();
    setLink(L"Links\\buy_ExtraData", L"handler", c.handler);
    setDword(kUrlHandler, L"Continue", c.continueFlag);
    // Result and Return differ from each other and from 0, so the checks can tell which of the
    // plugin's two answers came through, or that neither did. Calls goes back to 0 so that each
    // row counts only its own.
    setDword(kUrlHandler, L"Result", 9);
    setDword(kUrlHandler, L"Return", 5);
    setDword(kUrlHandler, L"Calls", 0);
    // The scheme is in capitals on purpose: the handler stored for "buy" must be found whatever
    // the case of the prefix.
    const LONG returned = open(L"SUBSTLINK:buy", L"q=1");
    DWORD calls = 0;
    DWORD size = sizeof calls;
    RegGetValueW(HKEY_LOCAL_MACHINE, kUrlHandler.c_str(), L"Calls", RRF_RT_REG_DWORD, nullptr, &calls, &size);
    EXPECT_EQ(calls, c.called ? 1u : 0u);
    EXPECT_EQ(dep.shell.size(), c.opened ? 1u : 0u);
    const auto hit = report();
    // Whether the plugin was not called or asked to continue, the ordinary open follows and the
    // plugin's 9 and 5 are dropped.
    if (c.opened) {
      EXPECT_EQ(returned, 0);
      EXPECT_EQ(result, 0);  // the ordinary road's result
      EXPECT_EQ(field(hit, L"Hit.Label.2"), L"browser");
    } else {
      EXPECT_EQ(returned, 5);
      EXPECT_EQ(result, 9);
      EXPECT_EQ(field(hit, L"Hit.Label.2"), L"unknown");
      // When the plugin stops the open, the report shows the link and the extra query joined as
      // they came, without an "&" between them.
      EXPECT_EQ(field(hit, L"Hit.Label.1"), L"SUBSTLINK:buyq=1");
    }
  }
}

TEST(OpenUrlReport, TheReportedUrlLosesItsEmail) {
  const struct {
    const wchar_t* url;
    const wchar_t* reported;
  } cases[] = {
      {L"https://h/?x=1&email=v&y=2", L"https://h/?x=1&y=2"},
      {L"https://h/?email=v", L"https://h/"},
      {L"https://h/?x=1&email=v", L"https://h/?x=1"},
      {L"https://h/email=v&x=1", L"https://h/email=v&x=1"},
      {L"substlink:buy", L"substlink:buy"},
  };
  // The name counts only right after "?" or "&", so the "email=v" in a path stays. A parameter
  // that stood alone takes its "?" with it, and one that came first or last must leave no stray
  // separator.
  for (const auto& c : cases) {
    EXPECT_EQ(NShimLayer::removeEmailParameter(c.url), c.reported) << narrow(c.url);
  }
}

TEST(OpenUrlReport, ReportCarriesTriggerResultAndConnection) {
  auto transport = std::make_shared<NorvelTest::RecordingTransport>();
  NorvelTest::TransportSwap swap{{transport}};
  RecordingDep dep;
  COpenUrlBusinessLogic<IOpenUrlDep*> logic(&dep, [] { return 1; });
  const struct {
    int connection;
    LONG destination, code;
    const wchar_t* url;
    const wchar_t *trigger, *label, *connectionName, *destinationName;
  } cases[] = {
      {-1, 0, 0, L"https://h/?clicksrc=tile&x=1", L"tile", L"OpenUrlInContainerSuccess", L"Unknown", L"browser"},
      {0, 1, 5, L"https://h/?x=1&clicksrc=menu", L"menu", L"OpenUrlInContainerFailed", L"Disconnected", L"in_place"},
      {1, 4, 0, L"https://h/", L"undefined", L"OpenUrlInContainerSuccess", L"Connected", L"unknown"},
      {7, 9, -1, L"", L"undefined", L"OpenUrlInContainerFailed", L"", L"unknown"},
  };
  for (const auto& c : cases) {
    transport->sent.clear();
    // The state set here decides the reported connection, not the 1 of the lambda: the second row
    // is reported as "Disconnected". A number outside the known states, such as 7, gives an empty
    // name, while -1 gives "Unknown".
    logic.setConnectionState(c.connection);
    logic.reportOpenUrlResult(L"src", c.destination, c.url, c.code, L"OpenUrl");
    // ASSERT, because the next line indexes the first hit and must not run on an empty list.
    ASSERT_EQ(transport->sent.size(), 1u);
    const auto& hit = transport->sent[0];
    EXPECT_EQ(field(hit, L"UniqueIdentifier"), L"qwk_open_url");
    // The trigger is the value of clicksrc wherever it stands in the query, and "undefined" when
    // there is none. Any code other than 0, negative ones included, makes the label a failure.
    EXPECT_EQ(field(hit, L"Trigger"), c.trigger);
    EXPECT_EQ(field(hit, L"Event.Label"), c.label);
    EXPECT_EQ(field(hit, L"Hit.Label.4"), c.connectionName);
    EXPECT_EQ(field(hit, L"Hit.Label.2"), c.destinationName);
    EXPECT_EQ(field(hit, L"Hit.Result"), std::to_wstring(c.code));
    EXPECT_EQ(field(hit, L"Feature"), L"OpenUrl");
    EXPECT_EQ(field(hit, L"Hit.Label.3"), L"started");
  }
}

}  // namespace
