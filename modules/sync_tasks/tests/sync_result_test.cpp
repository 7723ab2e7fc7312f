// The sync result: how its payload is read (in order, stopping at the first unusable member),
// which alert each result calls for, and the notification policy.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "norvel_test/hklm_sandbox.h"
#include "norvel_test/log_capture.h"
#include "notify_policy.h"
#include "sync_result.h"

namespace Norvel {
namespace {

// Covers the way from a sync payload to what the user is told: the members read from it, the alert
// chosen for an error code and done flag, and the policy on notifying. The failing reads alter one
// full payload or replace it, and start from a record with known odd values; whatever still has
// its odd value afterwards shows where the reading stopped. The alert and policy decisions are
// tables of inputs and expected choices, and the last test reads the policy value from a registry
// sandbox.
const std::wstring kFull =
    L"{\"done\":true,\"force\":true,\"reboot\":true,\"userInit\":true,\"uninstall\":true,\"uiMode\":true,"
    L"\"autoMode\":true,\"runError\":-1,\"toastDisabled\":true,\"account\":\"acc\",\"product\":\"PK\"}";

// A record with every member set to what no payload here gives.
SyncResult poisoned() {
  // The flags keep their defaults. The rows that expect userInit to be unread rely on that default
  // being false.
  SyncResult result;
  result.runError = 0xdeadbeef;
  result.account = L"old account";
  result.product = L"old product";
  return result;
}

TEST(SyncResult, EveryMemberIsRead) {
  SyncResult result = poisoned();
  ASSERT_TRUE(readSyncResult(kFull, result));
  EXPECT_TRUE(result.done && result.force && result.reboot && result.userInit && result.uninstall && result.uiMode &&
              result.autoMode && result.toastDisabled);
  EXPECT_EQ(0xFFFFFFFFu, result.runError);
  EXPECT_EQ(L"acc", result.account);
  EXPECT_EQ(L"PK", result.product);
}

TEST(SyncResult, ReadingStopsAtTheFirstUnusableMember) {
  // Replaces the first occurrence, which must exist: replace throws std::out_of_range when find
  // gives npos. The pieces are picked to be unique in kFull; the quotes around "acc", for
  // instance, keep it from matching the start of "account".
  auto replaced = [](const std::wstring& from, const std::wstring& to) {
    std::wstring text = kFull;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::wstring payload;
    bool userInitRead;  // a member before runError
    bool runErrorRead;
    bool accountRead;
    bool productRead;
    const wchar_t* record;  // the level-4 record, or null
  };
  // A bad done stops everything, userInit included, while a missing product leaves all the members
  // before it filled in. Unusable flags and numbers fail without an expected record; strings and
  // unparsable texts have one. The last row holds 5 * 1024 * 1024 = 5242880 letters and is refused
  // with the same code as 5000 nested arrays.
  const Case cases[] = {
      {"runError as a string", replaced(L"\"runError\":-1", L"\"runError\":\"8\""), true, false, false, false, nullptr},
      {"runError beyond 32 bits", replaced(L"-1", L"3000000000"), true, false, false, false, nullptr},
      {"done as a number", replaced(L"\"done\":true", L"\"done\":1"), false, false, false, false, nullptr},
      {"no product", replaced(L",\"product\":\"PK\"", L""), true, true, true, false,
       L"Failed to get string member product, not found"},
      {"account as a number", replaced(L"\"acc\"", L"7"), true, true, false, false,
       L"Failed to get string member account, not string type"},
      {"no JSON", L"done=true", false, false, false, false, L"Payload is not valid JSON, 3"},
      {"an array", L"[true]", false, false, false, false, nullptr},
      {"empty", L"", false, false, false, false, L"Payload is empty, not valid JSON"},
      {"too deep", L"{\"done\":" + std::wstring(5000, L'[') + std::wstring(5000, L']') + L"}", false, false, false,
       false, L"Payload is not valid JSON, 16"},
      {"too long", L"{\"account\":\"" + std::wstring(5 * 1024 * 1024, L'a') + L"\"}", false, false, false, false,
       L"Payload is not valid JSON, 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NorvelTest::LogCapture records;
    SyncResult result = poisoned();
    // A false return can go with a partly filled record, so callers must not take the members as
    // untouched.
    EXPECT_FALSE(readSyncResult(c.payload, result));
    EXPECT_EQ(c.userInitRead, result.userInit);
    EXPECT_EQ(c.runErrorRead ? 0xFFFFFFFFu : 0xdeadbeefu, result.runError);
    EXPECT_EQ(c.accountRead ? L"acc" : L"old account", result.account);
    EXPECT_EQ(c.productRead ? L"PK" : L"old product", result.product);
    // A row without a record leaves the log unchecked; it does not claim that the log is empty.
    if (c.record != nullptr) {
      EXPECT_TRUE(records.has(4, c.record)) << records.dump();
    }
  }
}

TEST(SyncResult, EachResultHasItsAlert) {
  struct Case {
    uint32_t runError;
    bool done;
    const wchar_t* id;  // null: no alert
    uint32_t kind, variant;
    UINT title, message, recommendation;
    const wchar_t* record;
  };
  // For runError 0 the done flag chooses between two alerts. 5 with done and 0xFFFFFFFF without it
  // share one alert. 8 is the row that shows nothing: its id is empty, its numbers are 0 and only
  // a record is left.
  const Case cases[] = {
      {0, true, L"86E7F4CD-9AA2-4757-AC75-B3A2B836D464", 3, 1, 18014, 18015, 18030, L"Sync. task done (OK)"},
      {0, false, L"3D29AF7B-F6E5-4db0-BFA6-C41D8E7E1D21", 2, 1, 18004, 0, 18031, L"Sync. task done (Failed)"},
      {232, false, L"B5C77E69-F4B9-4ccb-AC88-35F29D742A7E", 3, 1, 18014, 18015, 18034, L""},
      {4312, true, L"271F100C-E996-4ec6-A250-C0F20EBB8647", 2, 2, 18010, 18011, 18032, L""},
      {5, true, L"C9F5668D-F470-4310-B5A9-F3C2CF5FF19B", 2, 2, 18012, 18013, 18033, L""},
      {0xFFFFFFFF, false, L"C9F5668D-F470-4310-B5A9-F3C2CF5FF19B", 2, 2, 18012, 18013, 18033, L""},
      {8, true, nullptr, 0, 0, 0, 0, 0, L"Emergency quit after memory allocation error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.runError << (c.done ? " done" : " not done"));
    SyncAlertChoice alert = selectSyncAlert(c.runError, c.done);
    EXPECT_EQ(c.id != nullptr, alert.show);
    EXPECT_EQ(std::wstring(c.id ? c.id : L""), alert.alertId);
    EXPECT_EQ(c.kind, alert.kind);
    EXPECT_EQ(c.variant, alert.variant);
    EXPECT_EQ(c.title, alert.title);
    EXPECT_EQ(c.message, alert.message);
    EXPECT_EQ(c.recommendation, alert.recommendation);
    EXPECT_EQ(std::wstring(c.record), alert.record);
    // The level follows from the record: no text gives 0, the text for runError 8 gives 4 and the
    // texts for runError 0 give 1.
    EXPECT_EQ(*c.record == L'\0' ? 0u : (c.runError == 8 ? 4u : 1u), alert.recordLevel);
  }
}

TEST(NotifyPolicy, OneNotifiesNowTwoAtTheNextLogonAnythingElseNeither) {
  struct Case {
    std::optional<DWORD> policy;
    bool now, atNextLogon;
  };
  // The value is compared as a whole and is not a set of bits: 3 gives neither notification,
  // although 1 and 2 each give one. A missing value acts like 0.
  const Case cases[] = {{std::nullopt, false, false}, {0u, false, false}, {1u, true, false},
                        {2u, false, true},            {3u, false, false}, {0xFFFFFFFFu, false, false}};
  for (const auto& c : cases) {
    NotifyDecision decision = notifyDecisionFor(c.policy);
    EXPECT_EQ(c.now, decision.now);
    EXPECT_EQ(c.atNextLogon, decision.atNextLogon);
  }
}

TEST(NotifyPolicy, OnlyADwordOfTheSettingsKeyCounts) {
  NorvelTest::HklmSandbox sandbox;
  // The static writers below take no sandbox object, so nothing but this check stops the test
  // before they write without a working sandbox.
  ASSERT_TRUE(sandbox.ok());
  EXPECT_FALSE(readNotifyPolicy().has_value()) << "no key";
  // The text "1" is not converted to the number 1; it reads like a missing value.
  ASSERT_TRUE(NorvelTest::HklmSandbox::setText(kPlanEventsSettingsKey, L"NotifyPolicy", L"1"));
  EXPECT_FALSE(readNotifyPolicy().has_value()) << "a text";
  ASSERT_TRUE(NorvelTest::HklmSandbox::setDword(kPlanEventsSettingsKey, L"NotifyPolicy", 2));
  // An empty optional is unequal to every number, so this comparison also proves that a value was
  // read.
  EXPECT_EQ(2u, readNotifyPolicy());
  ASSERT_TRUE(NorvelTest::HklmSandbox::setDword(kPlanEventsSettingsKey, L"NotifyPolicy", 1));
  EXPECT_EQ(1u, readNotifyPolicy());
}

}  // namespace
}  // namespace Norvel
