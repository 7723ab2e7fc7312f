/*
 * Drives SettingsService through handle() with JSON text and checks the Outcome it returns,
 * without a bus. Answers are mostly compared as whole strings, so the order of the JSON members is
 * part of what is tested. Each test builds its own service; only the last gives it a file, and
 * there a second and third service read what earlier steps left on disk.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "base/unique_handle.h"
#include "settings_service.h"

using namespace SettingsManagerStandIn;

namespace {

// A unique path in the temp directory at which no file exists yet, cleaned up when the test ends.
class TempFile {
 public:
  TempFile() {
    wchar_t dir[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, dir);
    wchar_t name[MAX_PATH] = {};
    // With 0 as the number, the call picks a free name and creates the file. Only the name is
    // wanted, so the file is deleted again and the first service meets a missing store.
    GetTempFileNameW(dir, L"smg", 0, name);
    path = name;
    DeleteFileW(path.c_str());
  }
  ~TempFile() {
    DeleteFileW(path.c_str());
    // save() writes to this side file first, so it could remain if a save is interrupted.
    DeleteFileW((path + L".new").c_str());
  }
  std::wstring path;
};

}  // namespace

TEST(SettingsService, AnswersSingleRequestsAndNotifiesEachChange) {
  SettingsService s;
  Outcome o = s.handle(L"SETTINGS_MANAGER_SET_PROPERTY", L"{\"name\":\"A.b\",\"value\":\"1\",\"volatile\":false}");
  ASSERT_TRUE(o.handled);
  EXPECT_EQ(*o.answer, L"{\"name\":\"A.b\",\"status\":true}");
  // ASSERT rather than EXPECT, because the next lines index into the vector.
  ASSERT_EQ(o.notifications.size(), 2u);
  EXPECT_EQ(o.notifications[0].topic, L"SETTINGS_MANAGER_PROPERTY_SET");
  EXPECT_EQ(o.notifications[0].payload, L"{\"name\":\"A.b\"}");
  EXPECT_EQ(o.notifications[1].topic, L"SettingsManager.Notify.Set.A.b");
  EXPECT_EQ(o.notifications[1].payload, L"{\"name\":\"A.b\",\"value\":\"1\"}");

  o = s.handle(L"SETTINGS_MANAGER_GET_PROPERTY", L"{\"name\":\"A.b\"}");
  EXPECT_EQ(*o.answer, L"{\"name\":\"A.b\",\"status\":true,\"value\":\"1\"}");
  o = s.handle(L"SETTINGS_MANAGER_GET_PROPERTY", L"{\"name\":\"none\"}");
  EXPECT_EQ(*o.answer, L"{\"name\":\"none\",\"status\":false}");

  o = s.handle(L"SETTINGS_MANAGER_REMOVE_PROPERTY", L"{\"name\":\"A.b\"}");
  EXPECT_EQ(*o.answer, L"{\"name\":\"A.b\",\"status\":true}");
  ASSERT_EQ(o.notifications.size(), 2u);
  EXPECT_EQ(o.notifications[0].topic, L"SETTINGS_MANAGER_PROPERTY_REMOVED");
  EXPECT_EQ(o.notifications[1].topic, L"SettingsManager.Notify.Delete.A.b");
  // The second removal finds nothing: status false and no notifications.
  o = s.handle(L"SETTINGS_MANAGER_REMOVE_PROPERTY", L"{\"name\":\"A.b\"}");
  EXPECT_EQ(*o.answer, L"{\"name\":\"A.b\",\"status\":false}");
  EXPECT_TRUE(o.notifications.empty());

  // Malformed requests get a refusal, never a crash.
  for (const wchar_t* bad : {L"", L"{", L"[1]", L"{\"name\":5}", L"{\"name\":\"x\"}"}) {
    // The first two don't parse, the third is no object, the fourth has a name that isn't a string
    // and the last lacks a value.
    o = s.handle(L"SETTINGS_MANAGER_SET_PROPERTY", bad);
    ASSERT_TRUE(o.answer);
    // Searched for rather than compared whole, since the last case answers with the name "x" and
    // the others with an empty name.
    EXPECT_NE(o.answer->find(L"\"status\":false"), std::wstring::npos) << *o.answer;
  }
  EXPECT_FALSE(s.handle(L"Other.Topic", L"{}").handled);
}

TEST(SettingsService, AnswersListRequestsByNameAndByPrefix) {
  SettingsService s;
  Outcome o = s.handle(L"SettingsManager.SetProperties.Request",
                       L"{\"properties\":[{\"name\":\"P.a\",\"value\":\"1\",\"volatile\":true},"
                       L"{\"name\":\"P.b\",\"value\":\"2\",\"volatile\":true},{\"name\":\"Q\",\"value\":\"3\"}]}");
  EXPECT_EQ(*o.answer,
            L"{\"responses\":[{\"name\":\"P.a\",\"status\":true},{\"name\":\"P.b\",\"status\":true},"
            L"{\"name\":\"Q\",\"status\":true}]}");
  // Three sets with two notifications each.
  EXPECT_EQ(o.notifications.size(), 6u);

  // The repeated Q is answered once, and the unknown name gets a response without "value".
  o = s.handle(L"SettingsManager.GetProperties.Request",
               L"{\"properties\":[{\"name\":\"Q\"},{\"name\":\"Q\"},{\"name\":\"none\"}]}");
  EXPECT_EQ(*o.answer,
            L"{\"responses\":[{\"name\":\"Q\",\"status\":true,\"value\":\"3\"},{\"name\":\"none\",\"status\":false}]}");
  // The responses follow the order of the map, which is sorted by name.
  o = s.handle(L"SettingsManager.GetProperties.Request", L"{\"properties\":[{\"name\":\"P.\",\"isPrefix\":true}]}");
  EXPECT_EQ(*o.answer,
            L"{\"responses\":[{\"name\":\"P.a\",\"status\":true,\"value\":\"1\"},"
            L"{\"name\":\"P.b\",\"status\":true,\"value\":\"2\"}]}");
  // A request without "properties" counts as an empty list, not as an error.
  o = s.handle(L"SettingsManager.GetProperties.Request", L"{}");
  EXPECT_EQ(*o.answer, L"{\"responses\":[]}");

  // The prefix needs no dot: "P" matches P.a and P.b but not Q. That makes two removals, hence
  // four notifications, and leaves one property.
  o = s.handle(L"SettingsManager.RemoveProperties.Request", L"{\"properties\":[{\"name\":\"P\",\"isPrefix\":true}]}");
  EXPECT_EQ(*o.answer, L"{\"responses\":[{\"name\":\"P.a\",\"status\":true},{\"name\":\"P.b\",\"status\":true}]}");
  EXPECT_EQ(o.notifications.size(), 4u);
  EXPECT_EQ(s.snapshot().size(), 1u);
}

TEST(SettingsService, EachFaultSpoilsTheAnswerAsNamed) {
  struct Case {
    const wchar_t* fault;
    const wchar_t* topic;
    const wchar_t* request;
    const wchar_t* answer;  // null: no answer
  };
  // Each row gives the fault to switch on, the request to send and the exact answer expected for a
  // property K that holds "v".
  const Case cases[] = {
      {L"wrong-name", L"SETTINGS_MANAGER_GET_PROPERTY", L"{\"name\":\"K\"}",
       L"{\"name\":\"K.other\",\"status\":true,\"value\":\"v\"}"},
      {L"status-not-bool", L"SETTINGS_MANAGER_GET_PROPERTY", L"{\"name\":\"K\"}",
       L"{\"name\":\"K\",\"status\":1,\"value\":\"v\"}"},
      {L"no-responses", L"SettingsManager.GetProperties.Request", L"{\"properties\":[{\"name\":\"K\"}]}", L"{}"},
      {L"element-not-object", L"SettingsManager.GetProperties.Request", L"{\"properties\":[{\"name\":\"K\"}]}",
       L"{\"responses\":[\"not an object\",{\"name\":\"K\",\"status\":true,\"value\":\"v\"}]}"},
      {L"unrequested-name", L"SettingsManager.GetProperties.Request", L"{\"properties\":[{\"name\":\"K\"}]}",
       L"{\"responses\":[{\"name\":\"K\",\"status\":true,\"value\":\"v\"},"
       L"{\"name\":\"Unrequested.Property\",\"status\":true,\"value\":\"Unrequested.Property\"}]}"},
      {L"no-answer", L"SETTINGS_MANAGER_GET_PROPERTY", L"{\"name\":\"K\"}", nullptr},
      // Only the notifications are late (the participant publishes them), the answers are not.
      {L"late-notify", L"SETTINGS_MANAGER_GET_PROPERTY", L"{\"name\":\"K\"}",
       L"{\"name\":\"K\",\"status\":true,\"value\":\"v\"}"},
  };
  for (const auto& c : cases) {
    // Adds the fault's name to a failure message, as all rows share the same checks.
    SCOPED_TRACE(c.fault);
    SettingsService s;
    // Stored before the fault is switched on, so only the request under test is affected.
    s.handle(L"SETTINGS_MANAGER_SET_PROPERTY", L"{\"name\":\"K\",\"value\":\"v\",\"volatile\":false}");
    // Goes through the control topic instead of setFault(), so the name parsing is tested as well.
    s.handle(SettingsService::kFaultTopic, std::wstring(L"{\"fault\":\"") + c.fault + L"\"}");
    Outcome o = s.handle(c.topic, c.request);
    EXPECT_TRUE(o.handled);
    if (c.answer == nullptr) {
      EXPECT_FALSE(o.answer);
    } else {
      ASSERT_TRUE(o.answer);
      EXPECT_EQ(*o.answer, c.answer);
    }
    // Under no-answer too the control topic must still work, or a test could not switch back.
    s.handle(SettingsService::kFaultTopic, L"{\"fault\":\"none\"}");
    EXPECT_EQ(s.fault(), Fault::None);
  }
  EXPECT_FALSE(parseFault(L"bogus"));
}

TEST(SettingsService, KeepsWhatWasSetAcrossRunsButNotWhatWasVolatile) {
  // Declared before the services, so it is destroyed after them and its files are deleted last.
  TempFile file;
  {
    // The inner scope ends the first service. Nothing is written at that point: handle() saved
    // after each change.
    SettingsService s(file.path);
    // The doubled backslash leaves a JSON escape for the parser to decode. The resulting non-ASCII
    // character then has to survive the conversion to UTF-8 in the file and back.
    s.handle(L"SETTINGS_MANAGER_SET_PROPERTY", L"{\"name\":\"Kept\",\"value\":\"\\u00e9 1\",\"volatile\":false}");
    s.handle(L"SETTINGS_MANAGER_SET_PROPERTY", L"{\"name\":\"Gone\",\"value\":\"2\",\"volatile\":true}");
    // Set and then removed, so the file held this name for a while; the second save must drop it.
    s.handle(L"SETTINGS_MANAGER_SET_PROPERTY", L"{\"name\":\"Removed\",\"value\":\"3\",\"volatile\":false}");
    s.handle(L"SETTINGS_MANAGER_REMOVE_PROPERTY", L"{\"name\":\"Removed\"}");
  }
  SettingsService again(file.path);
  EXPECT_EQ(again.value(L"Kept").value_or(L"<none>"), L"\xE9 1");
  EXPECT_FALSE(again.value(L"Gone"));
  EXPECT_FALSE(again.value(L"Removed"));

  // A damaged file starts an empty store.
  Norvel::UniqueFileHandle f(CreateFileW(file.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  DWORD w = 0;
  // The five bytes are {"x": and break off where a value should follow.
  WriteFile(f.get(), "{\"x\":", 5, &w, nullptr);
  // The handle shares nothing, so it must be closed first. Otherwise load() could not open the
  // file, and the store would be empty for the wrong reason.
  f.reset();
  SettingsService damaged(file.path);
  EXPECT_TRUE(damaged.snapshot().empty());
}
