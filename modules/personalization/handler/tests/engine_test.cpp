// The personalization engine in an HKLM sandbox, its system calls replaced: the state, the
// restart, the user's rights, the product list, the selection and its saved copy. (The utility
// library cannot be found in the sandbox, so the shell's test, replaced here, decides the
// user's rights.)
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/com_owners.h"
#include "base/unique_handle.h"
#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "product_libraries.h"
#include "qv_personalization.h"
#include "tailorer_fakes.h"

namespace {

using NorvelTest::HklmSandbox;
using NorvelTest::LogCapture;
using TailorerTest::FakeSystem;

// These strings build on each other from top to bottom, so their order counts: kAppCode is made
// from kPackages at start-up. It alone ends in a backslash, so a product code is appended straight
// to it, while the tests write the backslash before a subkey of the others.
const std::wstring kPackages = L"SOFTWARE\\Quorva\\QWK\\Packages";
const std::wstring kAppCode = kPackages + L"\\AppCode\\";
const std::wstring kApps = L"SOFTWARE\\Quorva\\QWK\\Settings\\ApplicationInfo";
const std::wstring kPersonalization = L"SOFTWARE\\Quorva\\QWK\\Personalization";
const std::wstring kUi = L"SOFTWARE\\Quorva\\QWK\\Settings\\ui";

// The members of a successful answer without their braces, so that an expected text can be put
// together: between braces for a bare answer, or behind other members and a comma.
const std::wstring kSuccess = LR"("successful":true,"err_code":0,"err_msg":"")";
// The texts belong to the ids 4101 and 4102 that packageFixture gives XRY. The app_id is expected
// in lower case although the packages list the code in capitals.
const std::wstring kFirewall =
    LR"({"name":"Quorva Neutral Firewall","description":"Keeps intruders out of the computer.",)"
    LR"("help_link":"__hlpctx.CTXH_HOMEPAGE_FIREWALL","app_id":"xry"})";
const std::wstring kParental =
    LR"({"name":"Quorva Neutral Parental Controls","description":"Keeps children safe online.",)"
    LR"("help_link":"__hlpctx.CTXH_HOMEPAGE_PARENTALCONTROLS","app_id":"ztv"})";

// Whatever makes the open fail counts as absent, a refused access as much as a missing key.
bool keyExists(const std::wstring& key) {
  Norvel::UniqueHKey handle;
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, handle.put()) == ERROR_SUCCESS;
}

// A VT_ARRAY | VT_VARIANT of BSTRs, as the request handler builds it.
class AppIds {
 public:
  // An empty list gives a real array of no elements, not a null one; the empty-request check of
  // the selection test depends on it.
  explicit AppIds(const std::vector<std::wstring>& ids) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(ids.size()));
    for (LONG i = 0; i < static_cast<LONG>(ids.size()); ++i) {
      Norvel::UniqueVariant item;
      item.addressOf()->vt = VT_BSTR;
      item.addressOf()->bstrVal = SysAllocString(ids[i].c_str());
      // SafeArrayPutElement stores a copy of the variant with a BSTR of its own, so the string
      // allocated for item stays with item.
      SafeArrayPutElement(array, &i, item.addressOf());
    }
    value_.addressOf()->vt = VT_ARRAY | VT_VARIANT;
    value_.addressOf()->parray = array;
  }
  // The reference is good only while this object lives. A temporary AppIds in a call's argument
  // lasts until the full expression ends, which is enough for the call but not for keeping the
  // reference.
  const VARIANT& get() const { return value_.get(); }

 private:
  Norvel::UniqueVariant value_;
};

// Flattens each selected product to appId|appCode|name|description, keeping the order of the
// selection, so that one comparison of vectors checks content, order and absence of duplicates
// together.
std::vector<std::wstring> selectionOf(const CQvPersonalization& engine) {
  std::vector<std::wstring> out;
  for (const auto& product : engine.selection()) {
    out.push_back(product->appId() + L"|" + product->appCode() + L"|" + product->name() + L"|" + product->description());
  }
  return out;
}

// GoogleTest makes a new object of this class for each test, so the members start afresh there;
// the cases of a loop inside one test share the registry values and the log unless the loop resets
// them.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sandbox_.ok()); }

  // Packages 10 (TQJ;XRY;ZTV) and 20 (ZTV;PZN) active in this order, TQJ installed; XRY and ZTV
  // have names and descriptions, PZN has none.
  void packageFixture(const std::wstring& first = L"TQJ;XRY;ZTV") {
    // A failed ASSERT_TRUE in this helper leaves only the helper: the test goes on, already marked
    // as failed. A second call writes over the values of the first, which the loop over package
    // orders relies on.
    ASSERT_TRUE(HklmSandbox::setText(kPackages, L"activeuipackages", L"10;20"));
    ASSERT_TRUE(HklmSandbox::setText(kPackages + L"\\10", L"features", first));
    ASSERT_TRUE(HklmSandbox::setText(kPackages + L"\\20", L"features", L"ZTV;PZN"));
    for (auto [code, name, description] : {std::tuple<const wchar_t*, DWORD, DWORD>{L"XRY", 4101, 4102},
                                           {L"ZTV", 4103, 4104}}) {
      ASSERT_TRUE(HklmSandbox::setDword(kAppCode + code, L"NameResId", name));
      ASSERT_TRUE(HklmSandbox::setDword(kAppCode + code, L"DescriptionResId", description));
    }
    // The bare subkey, without values, is enough to count as installed, and its lower-case name
    // still matches TQJ in the package.
    ASSERT_TRUE(HklmSandbox::createKey(kApps + L"\\tqj"));
  }
  // The engine gets the system_ of this moment, so a test that replaces the fake system has to do
  // it before this call.
  std::unique_ptr<CQvPersonalization> makeEngine() { return std::make_unique<CQvPersonalization>(system_); }
  // Expects S_OK even where the engine reports a failure, since that failure is told in the JSON
  // alone. The text starts as "poison", so an engine that writes nothing cannot pass for one that
  // answered.
  std::wstring productList(CQvPersonalization& engine, bool* restored = nullptr) {
    std::wstring json = L"poison";
    bool was = false;
    EXPECT_EQ(S_OK, engine.as_PrepareProductsList(json, was));
    if (restored) *restored = was;
    return json;
  }
  // Writes the registry as an earlier run would leave it, without going through an engine. With
  // withVolatile the state is that before the restart of Windows, without it that after.
  void saveSelection(const wchar_t* text, bool withVolatile) {
    ASSERT_TRUE(HklmSandbox::setText(kPersonalization, L"ProductSelection", text));
    if (withVolatile) {
      ASSERT_TRUE(HklmSandbox::createKey(kPersonalization + L"\\Volatile"));
    }
  }

  // Declared first, so it is built before and destroyed after the other members: the COM set-up,
  // the log, the libraries and the fake system all live within its lifetime.
  HklmSandbox sandbox_;
  Norvel::ScopedCoInit com_;
  LogCapture log_;
  LinksTest::ProductLibraries libraries_{0};
  std::shared_ptr<FakeSystem> system_ = std::make_shared<FakeSystem>();
};

TEST_F(EngineTest, StateIsStoredAndZeroResetsTheRun) {
  auto engine = makeEngine();
  std::wstring json;
  engine->GetCurrentState(json);
  EXPECT_EQ(LR"({"current_state":0,)" + kSuccess + L"}", json);
  EXPECT_EQ(S_OK, engine->SetCurrentState(7));
  engine->GetCurrentState(json);
  EXPECT_EQ(LR"({"current_state":7,)" + kSuccess + L"}", json);
  EXPECT_TRUE(log_.hasText(L"SetCurrentState to: 7.\r\n"));

  packageFixture();
  productList(*engine);
  ASSERT_EQ(S_OK, engine->SetSelectedProducts(AppIds({L"XRY"}).get()));
  // Without this check the empty table expected below would prove nothing, as it might have been
  // empty before the reset.
  ASSERT_FALSE(engine->availableProducts().empty());
  EXPECT_EQ(S_OK, engine->SetCurrentState(0));
  EXPECT_TRUE(engine->selection().empty());
  EXPECT_TRUE(engine->availableProducts().empty());
  EXPECT_EQ(0, engine->currentState());
  EXPECT_EQ(0, engine->targetState());
}

// Both outcomes return S_OK from RestartNow; a refused reboot shows only in the JSON. The second
// case leaves the token closed and still expects the reboot call, so the privilege step must not
// end the method early.
TEST_F(EngineTest, RestartAsksForTheRebootAndAnswersItsOutcome) {
  struct {
    const char* name;
    bool tokenOpens;
    bool rebootSucceeds;
    std::wstring answer;
  } cases[] = {
      {"reboot requested", true, true, L"{" + kSuccess + L"}"},
      {"privilege step failed, reboot still requested", false, true, L"{" + kSuccess + L"}"},
      {"reboot refused", true, false, LR"({"successful":false,"err_code":-1,"err_msg":"Restart now failed."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each case, as its list of reboot calls would otherwise grow and the expected
    // count of one would fail from the second case on.
    system_ = std::make_shared<FakeSystem>();
    system_->tokenOpens = c.tokenOpens;
    system_->rebootSucceeds = c.rebootSucceeds;
    auto engine = makeEngine();
    std::wstring json;
    EXPECT_EQ(S_OK, engine->RestartNow(json));
    EXPECT_EQ(c.answer, json);
    auto reboots = system_->rebootCalls();
    ASSERT_EQ(1u, reboots.size());
    EXPECT_EQ(static_cast<UINT>(EWX_REBOOT | EWX_FORCEIFHUNG), reboots[0].flags);
    EXPECT_EQ(0u, reboots[0].reason);
  }
}

TEST_F(EngineTest, WithoutTheUtilityLibraryTheShellDecidesTheUsersRights) {
  for (bool admin : {true, false}) {
    system_->shellSaysAdmin = admin;
    auto engine = makeEngine();
    std::wstring json;
    EXPECT_EQ(S_OK, engine->IsUserAdmin(json));
    EXPECT_EQ(admin ? LR"({"admin":true})" : LR"({"admin":false})", json);
  }
  EXPECT_TRUE(log_.hasText(L"Failed to init QvUtils.\r\n"));
}

TEST_F(EngineTest, SettingsAreReadyOnlyWithLanguageAndVersion) {
  // No utility library here, so the product version cannot be read: still a successful answer.
  ASSERT_TRUE(HklmSandbox::setText(L"SOFTWARE\\Quorva\\QWK\\AppInfo\\Substitute", L"Lang", L"en"));
  auto engine = makeEngine();
  std::wstring json;
  EXPECT_EQ(S_OK, engine->CheckSettingsReady(json));
  EXPECT_EQ(LR"({"settings_ready":false,)" + kSuccess + L"}", json);
}

// In the second case the packages are walked as ZTV, TQJ, XRY, then ZTV, PZN, and the answer must
// still be xry before ztv. Both cases therefore compare with the same text.
TEST_F(EngineTest, ProductListHoldsTheProductsNotInstalledInAppIdOrder) {
  struct {
    const char* name;
    std::wstring firstPackage;
  } cases[] = {{"package order", L"TQJ;XRY;ZTV"}, {"app-id order wins over package order", L"ZTV;TQJ;XRY"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    packageFixture(c.firstPackage);
    auto engine = makeEngine();
    bool restored = true;
    // ZTV is listed by both packages (once), PZN has no name and is left out.
    EXPECT_EQ(LR"({"available_products":[)" + kFirewall + L"," + kParental + LR"(],"show_eula":false,"full_set":false,)" +
                  kSuccess + L"}",
              productList(*engine, &restored));
    EXPECT_FALSE(restored);
    EXPECT_EQ(2u, engine->availableProducts().size());
    // The table keeps the code in capitals as the package spells it, while the JSON above carries
    // the lower-case app_id.
    EXPECT_EQ(L"XRY", engine->availableProducts().at(0));
    EXPECT_TRUE(log_.containsText(L"Failed on calling _GetProductNameFromProductId(PZN, )"));
  }
}

TEST_F(EngineTest, ProductListEdges) {
  packageFixture();
  auto engine = makeEngine();
  productList(*engine);
  ASSERT_EQ(2u, engine->availableProducts().size());

  // No installed application: the error answer, the tables as they were.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kApps.c_str());
  // The result is not checked: if the tree call has already taken the key itself away, there is
  // nothing left to delete here.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kApps.c_str());
  EXPECT_EQ(LR"({"successful":false,"err_code":-1,"err_msg":"Failed on calling CAppInfoReg::QueryAppList"})",
            productList(*engine));
  // A failed query must leave the table of the earlier successful call untouched, so the two
  // products stay selectable.
  EXPECT_EQ(2u, engine->availableProducts().size());

  // A name id of another type drops the product; a description of another type leaves it empty.
  ASSERT_TRUE(HklmSandbox::createKey(kApps + L"\\tqj"));
  // The digits are the right ones, but as text instead of a DWORD, so only the type of the value
  // can be the reason for dropping ZTV.
  ASSERT_TRUE(HklmSandbox::setText(kAppCode + L"ZTV", L"NameResId", L"4103"));
  ASSERT_TRUE(HklmSandbox::setText(kAppCode + L"XRY", L"DescriptionResId", L"4102"));
  EXPECT_EQ(LR"({"available_products":[{"name":"Quorva Neutral Firewall","description":"",)"
            LR"("help_link":"__hlpctx.CTXH_HOMEPAGE_FIREWALL","app_id":"xry"}],"show_eula":false,"full_set":false,)" +
                kSuccess + L"}",
            productList(*engine));

  // Everything installed.
  for (const wchar_t* app : {L"xry", L"ztv", L"pzn"}) ASSERT_TRUE(HklmSandbox::createKey(kApps + L"\\" + app));
  // With tqj from above all four codes are installed. The available_products member is then left
  // out altogether instead of being an empty array, and full_set turns true.
  EXPECT_EQ(LR"({"show_eula":false,"full_set":true,)" + kSuccess + L"}", productList(*engine));
}

// Only products of the list, each once, however many ids a request names (a request of 100000
// ids once held the worker for seconds and grew the selection without bound).
TEST_F(EngineTest, SelectionHoldsAvailableProductsOnceInThePreferredOrder) {
  packageFixture();
  auto engine = makeEngine();
  ASSERT_EQ(S_OK, engine->SetSelectedProducts(AppIds({L"XRY"}).get()));
  EXPECT_TRUE(engine->selection().empty()) << "before the product list nothing is available";

  productList(*engine);  // XRY and ZTV: TQJ is installed, PZN has no name
  // Cleared so that the record looked for below can only come from the next request.
  log_.clear();
  // Of the five ids QQQ is unknown, TQJ is installed and XRY repeats xry, which makes the three
  // passed over. ZTV comes first in the request but second in the result, and the app code keeps
  // the spelling of the id that was taken, here xry.
  ASSERT_EQ(S_OK, engine->SetSelectedProducts(AppIds({L"QQQ", L"ZTV", L"TQJ", L"xry", L"XRY"}).get()));
  const std::vector<std::wstring> expected = {
      L"xry|xry|Quorva Neutral Firewall|Keeps intruders out of the computer.",
      L"ztv|ZTV|Quorva Neutral Parental Controls|Keeps children safe online."};
  EXPECT_EQ(expected, selectionOf(*engine));
  EXPECT_TRUE(log_.containsText(L"3 product ids passed over")) << log_.dump();
  // ZTV stays although this request does not name it: a request adds to the selection and does not
  // replace it.
  ASSERT_EQ(S_OK, engine->SetSelectedProducts(AppIds({L"XRY"}).get()));
  EXPECT_EQ(expected, selectionOf(*engine)) << "a product selected again is not added again";

  std::vector<std::wstring> many;
  // Even numbers give 50000 different unknown ids, odd ones 50000 repeats of ZTV, so both reasons
  // for passing an id over are tried in bulk.
  for (int i = 0; i < 100000; ++i) many.push_back(i % 2 ? L"ZTV" : L"Q" + std::to_wstring(i));
  ASSERT_EQ(S_OK, engine->SetSelectedProducts(AppIds(many).get()));
  EXPECT_EQ(expected, selectionOf(*engine));

  EXPECT_EQ(E_INVALIDARG, engine->SetSelectedProducts(AppIds({}).get()));
  EXPECT_TRUE(log_.hasText(L"Empty Product IDs array.\r\n"));
  Norvel::UniqueVariant text;
  // A plain string is refused although XRY is a valid product: the argument has to be an array.
  // The selection is then checked to be as it was.
  text.addressOf()->vt = VT_BSTR;
  text.addressOf()->bstrVal = SysAllocString(L"XRY");
  EXPECT_EQ(E_INVALIDARG, engine->SetSelectedProducts(text.get()));
  EXPECT_EQ(2u, engine->selection().size());
}

TEST_F(EngineTest, SavedSelectionWaitsForTheRestartOfWindows) {
  packageFixture();
  auto engine = makeEngine();
  productList(*engine);
  ASSERT_EQ(S_OK, engine->SetSelectedProducts(AppIds({L"ZTV", L"XRY"}).get()));
  ASSERT_TRUE(engine->_SaveProductSelection());
  // Each code is followed by a semicolon, the last one too, and the order is the preferred one,
  // not that of the request.
  EXPECT_EQ(L"XRY;ZTV;", TailorerTest::registryText(kPersonalization, L"ProductSelection"));
  EXPECT_TRUE(keyExists(kPersonalization + L"\\Volatile"));
  EXPECT_EQ(L"personalization", TailorerTest::registryText(kUi, L"secPageId"));
  // Removed so that finding the value again below shows that the second engine has written it.
  RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kUi.c_str(), L"secPageId");

  // Before the restart: the list is answered, the start page set again.
  auto before = makeEngine();
  bool restored = true;
  std::wstring json = productList(*before, &restored);
  EXPECT_FALSE(restored);
  EXPECT_NE(std::wstring::npos, json.find(L"\"available_products\""));
  EXPECT_EQ(L"personalization", TailorerTest::registryText(kUi, L"secPageId"));
  EXPECT_TRUE(log_.has(3, L"Volatile key exists, not rebooted yet"));

  // After it (the volatile key gone): the selection comes back, every available product listed.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kPersonalization + L"\\Volatile").c_str());
  auto after = makeEngine();
  json = productList(*after, &restored);
  EXPECT_TRUE(restored);
  // A restored answer has selected_products in place of available_products, without help links,
  // show_eula or full_set.
  EXPECT_EQ(LR"({"selected_products":[{"name":"Quorva Neutral Firewall","description":"Keeps intruders out of the computer.","app_id":"xry"},)"
            LR"({"name":"Quorva Neutral Parental Controls","description":"Keeps children safe online.","app_id":"ztv"}],)" +
                kSuccess + L"}",
            json);
  EXPECT_EQ(1, after->currentState());
  // The saved text is used up by the restoring, so a later start would offer the product list
  // again.
  EXPECT_EQ(L"<missing>", TailorerTest::registryText(kPersonalization, L"ProductSelection"));
  EXPECT_EQ(2u, after->selection().size());
}

TEST_F(EngineTest, SavedSelectionThatCannotBeRestored) {
  packageFixture();
  const std::wstring longText(200, L'x');  // 201 units with the terminator
  struct {
    const char* name;
    std::wstring saved;
    bool admin;
    bool restored;
    const wchar_t* record;
  } cases[] = {
      {"empty pieces are skipped", L";;xry;;", true, true, nullptr},
      {"a code not available", L"pzn;", true, false, L"pzn is not available"},
      {"not an administrator", L"xry;", false, false, nullptr},
      {"too long", longText, true, false, L"regKey.Query ProductSelection failed, errorcode = 234"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No volatile marker, so each case is one after the restart, where restoring is tried. The
    // value is written anew each time because a successful case removes it.
    saveSelection(c.saved.c_str(), false);
    system_->shellSaysAdmin = c.admin;
    log_.clear();
    auto engine = makeEngine();
    bool restored = false;
    productList(*engine, &restored);
    EXPECT_EQ(c.restored, restored);
    // A selection that could not be restored stays in the registry unchanged; only a restored one
    // is removed.
    EXPECT_EQ(c.restored ? L"<missing>" : c.saved, TailorerTest::registryText(kPersonalization, L"ProductSelection"));
    if (c.record) {
      EXPECT_TRUE(log_.containsText(c.record)) << log_.dump();
    }
  }
  DWORD number = 1;
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_LOCAL_MACHINE, kPersonalization.c_str(), L"ProductSelection",
                                           REG_DWORD, &number, sizeof number));
  // With administrator rights given, the wrong type of the value is the only thing left that can
  // prevent the restoring.
  system_->shellSaysAdmin = true;
  auto engine = makeEngine();
  bool restored = true;
  productList(*engine, &restored);
  EXPECT_FALSE(restored);
  EXPECT_TRUE(log_.hasText(L"regKey.Query ProductSelection failed, errorcode = 13"));
}

// State 4 forgets the saved selection also before the restart of Windows, while its volatile
// marker exists (a key with a subkey cannot be deleted alone: the selection once stayed and came
// back after the restart).
TEST_F(EngineTest, StateFourForgetsTheSavedSelection) {
  packageFixture();
  for (bool beforeTheRestart : {true, false}) {
    SCOPED_TRACE(beforeTheRestart ? "with the volatile marker" : "without it");
    // Written again in each pass, since the pass before has deleted the whole key.
    saveSelection(L"xry;", beforeTheRestart);
    ASSERT_TRUE(HklmSandbox::setText(kUi, L"secPageId", L"personalization"));
    auto engine = makeEngine();
    EXPECT_EQ(S_OK, engine->SetCurrentState(4));
    EXPECT_EQ(4, engine->currentState());
    EXPECT_EQ(L"<missing>", TailorerTest::registryText(kUi, L"secPageId"));
    EXPECT_FALSE(keyExists(kPersonalization)) << "the key goes with its marker";
    // Deleting must succeed without a failure record in both passes. The log is not cleared in
    // between, so the last check of the test covers the whole run.
    EXPECT_FALSE(log_.containsText(L"regKey.Delete")) << log_.dump();
    // The next start takes nothing back.
    auto next = makeEngine();
    bool restored = true;
    productList(*next, &restored);
    EXPECT_FALSE(restored);
  }
  // Nothing saved: nothing to forget, and no failure.
  auto engine = makeEngine();
  EXPECT_EQ(S_OK, engine->SetCurrentState(4));
  EXPECT_FALSE(log_.containsText(L"regKey.Delete")) << log_.dump();
}

}  // namespace
