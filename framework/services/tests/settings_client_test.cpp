#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "fake_settings_bus.h"
#include "norvel_test/log_capture.h"
#include "runtime/ioc_container.h"
#include "runtime/module_status.h"
#include "services/settings_manager_client.h"

using Norvel::SettingsManager;
using Norvel::SettingsManagerClient;
using NorvelTest::FakeSettingsBus;
using NorvelTest::LogCapture;
using SettingsManagerStandIn::Fault;

namespace {

// GoogleTest builds a new fixture for each test, so properties, faults and subscriptions do not
// carry over. The bus is declared before the client because members are initialised in the order
// of declaration and the client is constructed from it.
class SettingsClient : public testing::Test {
 protected:
  std::shared_ptr<FakeSettingsBus> bus = std::make_shared<FakeSettingsBus>();
  SettingsManagerClient client{bus};
  // The setter test expects this same number in the message sent, so the two have to change
  // together.
  uint64_t timeout = 5000;
  LogCapture log;

  // Hands the request straight to the manager, so that tests of reading do not depend on the
  // client's setters. Name and value are put into the JSON without escaping; pass no quotation
  // marks or backslashes.
  void store(const std::wstring& name, const std::wstring& value) {
    bus->manager.handle(L"SETTINGS_MANAGER_SET_PROPERTY",
                        L"{\"name\":\"" + name + L"\",\"value\":\"" + value + L"\",\"volatile\":false}");
  }
  // Needs at least one request to have been sent, since back() on an empty container is undefined.
  // Call it anew after each request instead of keeping the reference.
  const FakeSettingsBus::Sent& last() const { return bus->sent.back(); }
};

}  // namespace

// The manager receives every value as JSON text, whatever its C++ type, so the conversion done by
// each overload is visible in the payload.
TEST_F(SettingsClient, SettersSendTheExactPayloads) {
  // The call sits in a function so that each row can use its own argument type; the type of the
  // literal selects the overload under test.
  struct Case {
    std::function<bool()> set;
    const wchar_t* payload;
  };
  // The same double is written in two ways: setProperty sends 0.1 as "0.1", setVolatileProperty as
  // "0.100000" with six fixed decimals. The smallest 64-bit integer is written as a subtraction
  // because 9223372036854775808 does not fit a signed literal. The last row shows quotation marks
  // being escaped.
  const Case cases[] = {
      {[&] { return client.setProperty(L"D", 0.1, timeout); }, L"{\"name\":\"D\",\"value\":\"0.1\",\"volatile\":false}"},
      {[&] { return client.setProperty(L"D", 1e20, timeout); }, L"{\"name\":\"D\",\"value\":\"1e+20\",\"volatile\":false}"},
      {[&] { return client.setVolatileProperty(L"V", 0.1, timeout); },
       L"{\"name\":\"V\",\"value\":\"0.100000\",\"volatile\":true}"},
      {[&] { return client.setProperty(L"B", true, timeout); }, L"{\"name\":\"B\",\"value\":\"1\",\"volatile\":false}"},
      {[&] { return client.setVolatileProperty(L"B", false, timeout); },
       L"{\"name\":\"B\",\"value\":\"0\",\"volatile\":true}"},
      {[&] { return client.setProperty(L"L", 18446744073709551615ULL, timeout); },
       L"{\"name\":\"L\",\"value\":\"18446744073709551615\",\"volatile\":false}"},
      {[&] { return client.setProperty(L"S", -9223372036854775807LL - 1, timeout); },
       L"{\"name\":\"S\",\"value\":\"-9223372036854775808\",\"volatile\":false}"},
      {[&] { return client.setProperty(L"U", 4294967295UL, timeout); },
       L"{\"name\":\"U\",\"value\":\"4294967295\",\"volatile\":false}"},
      {[&] { return client.setProperty(L"I", -5, timeout); }, L"{\"name\":\"I\",\"value\":\"-5\",\"volatile\":false}"},
      {[&] { return client.setProperty(L"T", L"a \"q\"", timeout); },
       L"{\"name\":\"T\",\"value\":\"a \\\"q\\\"\",\"volatile\":false}"},
  };
  // The setter has to run before last() is read, or the checks would see the message of the row
  // before. The payload doubles as the trace label.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_TRUE(c.set());
    EXPECT_EQ(last().topic, L"SETTINGS_MANAGER_SET_PROPERTY");
    EXPECT_EQ(last().payload, c.payload);
    EXPECT_EQ(last().timeout, 5000u);
  }
  // Reads the largest 64-bit value back from the manager. A detour through a signed integer or a
  // double on the way would have changed its digits.
  EXPECT_EQ(bus->manager.value(L"L").value_or(L""), L"18446744073709551615");
  EXPECT_TRUE(log.records().empty());
}

// The manager holds text only, so the type of the out argument decides how that text is read, and
// the same property can be read as several types.
TEST_F(SettingsClient, TypedGettersConvertTheStoredText) {
  store(L"N", L"12abc");
  store(L"M", L"-1");
  store(L"Big", L"2147483648");
  store(L"Flag", L"true");
  store(L"Two", L"2");
  int i = 0;
  // Reading stops at the first character that is no digit, so "12abc" gives 12 and counts as
  // success.
  EXPECT_TRUE(client.getProperty(L"N", i, timeout));
  EXPECT_EQ(i, 12);
  unsigned long u = 0;
  // unsigned long has 32 bits on Windows, so -1 wraps to 4294967295 instead of failing.
  EXPECT_TRUE(client.getProperty(L"M", u, timeout));
  EXPECT_EQ(u, 4294967295UL);
  // The stored 2147483648 is one more than an int can hold. The 7 put in beforehand shows that a
  // failed conversion does not write to the variable.
  int big = 7;
  EXPECT_FALSE(client.getProperty(L"Big", big, timeout));
  EXPECT_EQ(big, 7);
  EXPECT_EQ(log.count(L"Conversion failed, out of range for destination type."), 1u);
  // A bool is read as a number, so the word "true" is an invalid argument while "2" counts as
  // true. The flag starts as true so that a failed read that wrote false would be noticed.
  bool flag = true;
  EXPECT_FALSE(client.getProperty(L"Flag", flag, timeout));
  EXPECT_TRUE(flag);
  EXPECT_EQ(log.count(L"Conversion failed due to invalid arguments."), 1u);
  EXPECT_TRUE(client.getProperty(L"Two", flag, timeout));
  EXPECT_TRUE(flag);
  double d = 0;
  EXPECT_TRUE(client.getProperty(L"N", d, timeout));
  EXPECT_EQ(d, 12.0);
  EXPECT_EQ(last().payload, L"{\"name\":\"N\"}");

  // A missing property: false without a message, the out value untouched.
  log.clear();
  // Any text written on failure, even an empty one, would replace this marker.
  std::wstring text = L"untouched";
  EXPECT_FALSE(client.getProperty(L"Absent", text, timeout));
  EXPECT_EQ(text, L"untouched");
  EXPECT_TRUE(log.records().empty());
}

TEST_F(SettingsClient, ListRequestsSendEachNameAndReturnEachOnce) {
  store(L"A", L"1");
  // The entry put in beforehand shows that values read are merged into the caller's map and do not
  // replace what it holds.
  SettingsManager::ValueMap values{{L"Keep", L"k"}};
  // The duplicate "A" is sent twice, but the status map is keyed by name and so holds it once.
  // "Missing" gets the status false and no entry among the values.
  auto status = client.getProperties({L"A", L"A", L"Missing"}, values, timeout);
  EXPECT_EQ(last().topic, L"SettingsManager.GetProperties.Request");
  EXPECT_EQ(last().payload, L"{\"properties\":[{\"name\":\"A\"},{\"name\":\"A\"},{\"name\":\"Missing\"}]}");
  EXPECT_EQ(status, (SettingsManager::StatusMap{{L"A", true}, {L"Missing", false}}));
  EXPECT_EQ(values, (SettingsManager::ValueMap{{L"Keep", L"k"}, {L"A", L"1"}}));

  // An empty list still produces a request, with an empty object as its payload, and an empty
  // status map as the result. The topic checked after the removal shows that the same holds there.
  status = client.getProperties({}, values, timeout);
  EXPECT_EQ(last().payload, L"{}");
  EXPECT_TRUE(status.empty());
  EXPECT_TRUE(client.removeProperties({}, timeout).empty());
  EXPECT_EQ(last().topic, L"SettingsManager.RemoveProperties.Request");
  EXPECT_EQ(last().payload, L"{}");

  // The list setters differ only in the volatile flag they send. The two properties stored here,
  // one of each kind, are both found by the prefix read that follows.
  status = client.setVolatileProperties({{L"P.x", L"1"}}, timeout);
  EXPECT_EQ(last().payload, L"{\"properties\":[{\"name\":\"P.x\",\"value\":\"1\",\"volatile\":true}]}");
  EXPECT_EQ(status, (SettingsManager::StatusMap{{L"P.x", true}}));
  status = client.setProperties({{L"P.y", L"2"}}, timeout);
  EXPECT_EQ(last().payload, L"{\"properties\":[{\"name\":\"P.y\",\"value\":\"2\",\"volatile\":false}]}");

  SettingsManager::ValueMap byPrefix;
  EXPECT_TRUE(client.getPropertiesByPrefix(L"P.", byPrefix, timeout));
  EXPECT_EQ(last().payload, L"{\"properties\":[{\"name\":\"P.\",\"isPrefix\":true}]}");
  EXPECT_EQ(byPrefix, (SettingsManager::ValueMap{{L"P.x", L"1"}, {L"P.y", L"2"}}));

  // The manager answers a prefix removal with the names it removed, not with the prefix.
  EXPECT_FALSE(client.removePropertiesByPrefix(L"P.", timeout));
  EXPECT_EQ(last().payload, L"{\"properties\":[{\"name\":\"P.\",\"isPrefix\":true}]}");
  // The property is gone although the call returned false. A caller cannot take false from the
  // single-prefix form to mean that nothing was removed.
  EXPECT_FALSE(bus->manager.value(L"P.x"));
  store(L"Q.1", L"1");
  // The explicit NameList selects the overload that returns a status for each name. The requested
  // prefix starts as false and stays so, while the removed "Q.1" is added as true, so the map can
  // hold names the caller never passed.
  status = client.removePropertiesByPrefix(SettingsManager::NameList{L"Q."}, timeout);
  EXPECT_EQ(status, (SettingsManager::StatusMap{{L"Q.", false}, {L"Q.1", true}}));

  // The second removal of the same name fails because the first one took the property away, and
  // only that failure is logged.
  EXPECT_TRUE(client.removeProperty(L"A", timeout));
  EXPECT_EQ(last().payload, L"{\"name\":\"A\"}");
  EXPECT_FALSE(client.removeProperty(L"A", timeout));
  EXPECT_EQ(log.count(L"Settings Manager failed to remove property."), 1u);
}

// Each block sets another fault, which replaces the one before, and most clear the log first so
// that the counts belong to one fault.
TEST_F(SettingsClient, BadAnswersAreRefusedWithTheirMessages) {
  store(L"K", L"v");
  std::wstring value = L"untouched";
  SettingsManager::ValueMap values;

  // The answer carries the name "K.other" for a request about "K". The log is counted before the
  // set and the removal, which go on to meet the same fault.
  bus->manager.setFault(Fault::WrongName);
  EXPECT_FALSE(client.getProperty(L"K", value, timeout));
  EXPECT_EQ(log.count(L"Response property name (K.other) does not match expected property name (K).",
                      L"Norvel::SettingsManagerClient::Impl::verifyPropertyName"),
            1u);
  EXPECT_FALSE(client.setProperty(L"K", L"w", timeout));
  EXPECT_FALSE(client.removeProperty(L"K", timeout));
  EXPECT_EQ(value, L"untouched");

  log.clear();
  // Reading and setting share the message about the status, hence the count of two. The list form
  // reports the failure through the status map instead.
  bus->manager.setFault(Fault::StatusNotBool);
  EXPECT_FALSE(client.getProperty(L"K", value, timeout));
  EXPECT_FALSE(client.setProperty(L"K", L"w", timeout));
  EXPECT_EQ(log.count(L"Failed to read settings manager response status."), 2u);
  auto status = client.getProperties({L"K"}, values, timeout);
  EXPECT_FALSE(status.at(L"K"));

  log.clear();
  // With no entries in the answer, each requested name keeps the status false. A prefix read has
  // no fixed names to miss, so the same answer counts as success with nothing found.
  bus->manager.setFault(Fault::NoResponses);
  EXPECT_EQ(client.getProperties({L"K"}, values, timeout), (SettingsManager::StatusMap{{L"K", false}}));
  EXPECT_EQ(client.removeProperties({L"K"}, timeout), (SettingsManager::StatusMap{{L"K", false}}));
  EXPECT_EQ(client.setProperties({{L"K", L"x"}}, timeout), (SettingsManager::StatusMap{{L"K", false}}));
  EXPECT_TRUE(client.getPropertiesByPrefix(L"K", values, timeout));
  EXPECT_TRUE(values.empty());

  log.clear();
  // Unlike an empty answer, an entry that is no object makes the prefix read fail as well. The
  // list forms still return every requested name, as false.
  bus->manager.setFault(Fault::ElementNotObject);
  EXPECT_EQ(client.getProperties({L"K"}, values, timeout), (SettingsManager::StatusMap{{L"K", false}}));
  EXPECT_FALSE(client.getPropertiesByPrefix(L"K", values, timeout));
  EXPECT_EQ(client.removeProperties({L"K"}, timeout), (SettingsManager::StatusMap{{L"K", false}}));
  EXPECT_EQ(log.count(L"Failed to parse statuses from remove properties response."), 1u);
  EXPECT_EQ(client.setProperties({{L"K", L"x"}}, timeout), (SettingsManager::StatusMap{{L"K", false}}));
  EXPECT_EQ(log.count(L"Failed to set properties. Unable to parse responses."), 1u);
  EXPECT_TRUE(values.empty());

  log.clear();
  // A name that was not asked for is logged and left out of the values, while the requested "K"
  // still succeeds.
  bus->manager.setFault(Fault::UnrequestedName);
  status = client.getProperties({L"K"}, values, timeout);
  EXPECT_EQ(status, (SettingsManager::StatusMap{{L"K", true}}));
  EXPECT_EQ(values.count(L"Unrequested.Property"), 0u);
  EXPECT_EQ(log.count(L"Received an unexpected setting property. Name: Unrequested.Property."), 1u);
  // Emptied so that what is counted next can only come from the prefix read.
  values.clear();
  EXPECT_TRUE(client.getPropertiesByPrefix(L"K", values, timeout));
  EXPECT_EQ(values.count(L"Unrequested.Property"), 1u);  // the prefix forms accept any name
}

TEST_F(SettingsClient, ARequestWithoutAnswerGivesUpAfterItsTimeOutAndTheClientGoesOn) {
  bus->manager.setFault(Fault::NoAnswer);
  // Much shorter than the fixture's time-out, so that waiting in vain twice does not slow the test
  // run much.
  uint64_t shortWait = 200;
  std::wstring value;
  // The steady clock is not moved by changes to the system time, which could otherwise distort the
  // measured wait.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.getProperty(L"K", value, shortWait));
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // The lower bound lies 950 ms above the 200 passed in, so the client waits longer than the
  // caller's time-out. The upper bound catches a wait that is far too long and leaves room for a
  // slow machine.
  EXPECT_GE(elapsed, 1150);
  EXPECT_LT(elapsed, 4000);
  EXPECT_EQ(log.count(L"Property request timed out. Returning.",
                      L"Norvel::SettingsManagerClient::Impl::getSettingPropertyResponse"),
            1u);
  SettingsManager::ValueMap values;
  // at() throws if the name is absent, so this also checks that a request that timed out still
  // returns an entry for "K".
  EXPECT_FALSE(client.getProperties({L"K"}, values, shortWait).at(L"K"));
  EXPECT_EQ(log.count(L"Property list request timed out. Returning."), 1u);

  // The same client is used after two abandoned requests, so nothing left over from them may block
  // or answer the next ones.
  bus->manager.setFault(Fault::None);
  EXPECT_TRUE(client.setProperty(L"K", 3, timeout));
  int three = 0;
  EXPECT_TRUE(client.getProperty(L"K", three, timeout));
  EXPECT_EQ(three, 3);
}

TEST_F(SettingsClient, AFailedRequestIsLoggedWithTheStatusName) {
  // Makes the request itself fail, as opposed to a fault in the manager's answer. The status stays
  // set for all calls below.
  bus->requestStatus = Norvel::MODULE_STATUS_INVALID_HANDLE;
  std::wstring value;
  EXPECT_FALSE(client.getProperty(L"K", value, timeout));
  // The code is printed as an unsigned number: 2147483655 is beyond the signed 32-bit range and
  // would otherwise appear negative.
  EXPECT_EQ(log.count(L"Failed to make get property request. Error code: MODULE_STATUS_INVALID_HANDLE(2147483655)",
                      L"Norvel::SettingsManagerClient::getProperty"),
            1u);
  EXPECT_FALSE(client.setProperty(L"K", L"v", timeout));
  EXPECT_EQ(log.count(L"Failed to make set property request. Error code: MODULE_STATUS_INVALID_HANDLE(2147483655)"),
            1u);
  EXPECT_EQ(client.setProperties({{L"K", L"v"}}, timeout), (SettingsManager::StatusMap{{L"K", false}}));
  EXPECT_EQ(log.count(L"Failed to set properties. Unable to make request."), 1u);
  // The list forms answer with a false entry for each item asked for; here that item is the prefix
  // itself, since no names came back.
  EXPECT_EQ(client.removePropertiesByPrefix(SettingsManager::NameList{L"K"}, timeout),
            (SettingsManager::StatusMap{{L"K", false}}));
  EXPECT_EQ(log.count(L"Failed to make remove properties by prefix request. Error code: "
                      L"MODULE_STATUS_INVALID_HANDLE(2147483655)"),
            1u);
}

TEST_F(SettingsClient, PrefixSubscriptionsHearSetsMadeThroughTheManager) {
  std::vector<std::pair<std::wstring, std::wstring>> heard;
  ASSERT_TRUE(client.subscribePropertySetByPrefix(
      [&](const std::wstring& n, const std::wstring& v) { heard.emplace_back(n, v); }, L"Ui.Theme"));
  auto subs = bus->subscriptions();
  // The topic is a regular expression: an anchor, the notification's name, the prefix as given and
  // ".*". The prefix is not escaped, which is why its dots match other characters too.
  ASSERT_EQ(subs.count(L"^SettingsManager.Notify.Set.Ui.Theme.*"), 1u);
  EXPECT_EQ(subs[L"^SettingsManager.Notify.Set.Ui.Theme.*"][0].name, L"^SettingsManager.Notify.Set.Ui.Theme.*");

  EXPECT_TRUE(client.setProperty(L"Ui.Theme.Color", L"dark", timeout));
  EXPECT_TRUE(client.setProperty(L"Other", L"x", timeout));
  EXPECT_TRUE(client.setProperty(L"UixTheme", L"dot", timeout));  // "." matches any character
  // Checked directly after the setters without waiting, so the callbacks have to run before
  // setProperty returns. "Other" does not match, which leaves two of the three.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], (std::pair<std::wstring, std::wstring>{L"Ui.Theme.Color", L"dark"}));
  EXPECT_EQ(heard[1], (std::pair<std::wstring, std::wstring>{L"UixTheme", L"dot"}));
  ASSERT_TRUE(client.subscribePropertySetByPrefix(
      [&](const std::wstring& n, const std::wstring& v) { heard.emplace_back(n, v); }, L"Ui.Th"));
  // "UixThem" fits "Ui.Th.*" but is one letter too short for "Ui.Theme.*", so only the second
  // subscription can have added this entry.
  EXPECT_TRUE(client.setProperty(L"UixThem", L"dot", timeout));
  EXPECT_EQ(heard.back().first, L"UixThem");

  // The first call removes the subscription; the second finds none under that prefix and returns
  // false.
  EXPECT_TRUE(client.unsubscribePropertySetByPrefix(L"Ui.Theme"));
  EXPECT_FALSE(client.unsubscribePropertySetByPrefix(L"Ui.Theme"));
  EXPECT_TRUE(client.subscribePropertySetByPrefix([&](const std::wstring&, const std::wstring&) { FAIL(); }, L""));
  EXPECT_TRUE(client.unsubscribePropertySetByPrefix(L""));

  // Deletions have topics and callbacks of their own, and the callback gets the name alone because
  // there is no value left to report.
  std::vector<std::wstring> deleted;
  ASSERT_TRUE(client.subscribePropertyDeleteByPrefix([&](const std::wstring& n) { deleted.push_back(n); }, L"Ui."));
  EXPECT_TRUE(client.removeProperty(L"Ui.Theme.Color", timeout));
  EXPECT_EQ(deleted, std::vector<std::wstring>{L"Ui.Theme.Color"});
  EXPECT_TRUE(client.unsubscribePropertyDeleteByPrefix(L"Ui."));
  // The first dot of "Ui..*" comes from the prefix and the second belongs to ".*". The topic has
  // to be spelled exactly like this, or the count would be zero in any case.
  EXPECT_EQ(bus->subscriptions().count(L"^SettingsManager.Notify.Delete.Ui..*"), 0u);
}

TEST_F(SettingsClient, NamedSubscriptionsFilterAndUnreadableNotificationsAreDataErrors) {
  std::vector<std::wstring> a, b, any, removed;
  ASSERT_TRUE(client.subscribePropertySet([&](const std::wstring& n) { a.push_back(n); }, L"A"));
  ASSERT_TRUE(client.subscribePropertySet([&](const std::wstring& n) { b.push_back(n); }, L"B"));
  ASSERT_TRUE(client.subscribePropertySet([&](const std::wstring& n) { any.push_back(n); }));
  ASSERT_TRUE(client.subscribePropertyRemoved([&](const std::wstring& n) { removed.push_back(n); }, L"A"));
  // All three subscriptions share one topic, so the bus cannot tell "A" from "B"; the client
  // compares the name before it calls back.
  EXPECT_EQ(bus->subscriptions().at(L"SETTINGS_MANAGER_PROPERTY_SET").size(), 3u);

  EXPECT_TRUE(client.setProperty(L"A", L"1", timeout));
  EXPECT_TRUE(client.removeProperty(L"A", timeout));
  EXPECT_EQ(a, std::vector<std::wstring>{L"A"});
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(any, std::vector<std::wstring>{L"A"});
  EXPECT_EQ(removed, std::vector<std::wstring>{L"A"});

  log.clear();
  // The notification has no name, so no filter can be applied. Each of the three subscribers
  // refuses it, including those that wait for one particular name.
  auto statuses = bus->deliver(L"SETTINGS_MANAGER_PROPERTY_SET", L"{\"value\":\"1\"}");
  EXPECT_EQ(statuses, (std::vector<uint32_t>(3, Norvel::MODULE_STATUS_DATA_ERROR)));
  EXPECT_EQ(log.count(L"Failed to read setting property name.", L"Norvel::SettingsManagerClient::onPropertyNotify"),
            3u);
  // Text that cannot be parsed gives the same status but another message. The unchanged size of
  // the list below shows that neither notification reached a callback.
  statuses = bus->deliver(L"SETTINGS_MANAGER_PROPERTY_SET", L"not json");
  EXPECT_EQ(statuses, (std::vector<uint32_t>(3, Norvel::MODULE_STATUS_DATA_ERROR)));
  EXPECT_EQ(log.count(L"Failed to parse setting property data."), 3u);
  EXPECT_EQ(any.size(), 1u);

  ASSERT_TRUE(client.subscribePropertySetByPrefix([&](const std::wstring&, const std::wstring&) {}, L"P"));
  // The prefix callback also takes the value, which has to be a string; the number 5 is refused.
  // Only one status comes back because the three plain subscriptions are on another topic.
  EXPECT_EQ(bus->deliver(L"SettingsManager.Notify.Set.P1", L"{\"name\":\"P1\",\"value\":5}"),
            std::vector<uint32_t>{Norvel::MODULE_STATUS_DATA_ERROR});
  EXPECT_EQ(log.count(L"Failed to read setting value.", L"Norvel::SettingsManagerClient::onPropertyNotifySet"), 1u);

  // An empty callback is no error.
  ASSERT_TRUE(client.subscribePropertyRemoved(SettingsManager::NameCallback{}));
  // The payload is no JSON, yet the last subscriber reports success: with no callback to serve,
  // unreadable data is not an error. back() picks it out from the earlier subscriber to "A" on the
  // same topic.
  EXPECT_EQ(bus->deliver(L"SETTINGS_MANAGER_PROPERTY_REMOVED", L"x").back(), Norvel::MODULE_STATUS_SUCCESS);

  // When the bus refuses a subscription, the client passes that on as false, for plain topics and
  // for prefixes.
  bus->subscribeStatus = Norvel::MODULE_STATUS_UNSUCCESSFUL;
  EXPECT_FALSE(client.subscribePropertySet([](const std::wstring&) {}));
  EXPECT_FALSE(client.subscribePropertyDeleteByPrefix([](const std::wstring&) {}, L"X"));
}

// The cast turns the client pointer into an interface pointer before comparing, because a base
// class may lie at another address within the object. Equal pointers mean that users of either
// type share one client.
TEST(SettingsRegistration, BothNamesResolveToTheSameClient) {
  Tessel::IOCContainer container;
  Norvel::registerSettingsManagerClient(container);
  auto asInterface = container.resolve<Norvel::SettingsManager>(L"Unnamed registration");
  auto asClient = container.resolve<Norvel::SettingsManagerClient>(L"Unnamed registration");
  EXPECT_EQ(static_cast<SettingsManager*>(asClient.get()), asInterface.get());
  EXPECT_TRUE(container.isRegistered<Norvel::SettingsManager>(L"Unnamed registration"));
  EXPECT_TRUE(container.isRegistered<Norvel::SettingsManagerClient>(L"Unnamed registration"));
}
