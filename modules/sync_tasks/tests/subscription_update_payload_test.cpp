// The update relay's payload from a subscription source.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "subscription_update_payload.h"

namespace Norvel {
namespace {

// Compares the whole JSON text that buildSubscriptionUpdatePayload makes from a subscription
// source, so member order and escaping count as well as the values. FakeSubscription plays the
// source: opens decides whether it can be opened, and a name absent from values reads as an
// unreadable property, while an empty text is a readable one. The tests fill the map first and
// then build the payload.
class FakeSubscription : public SubscriptionSource {
 public:
  bool opens = true;
  std::map<std::wstring, std::wstring> values;
  bool open() override { return opens; }
  bool property(const std::wstring& name, std::wstring& value) override {
    auto found = values.find(name);
    if (found == values.end()) return false;
    value = found->second;
    return true;
  }
};

TEST(SubscriptionUpdatePayload, EveryReadablePropertyInItsOrder) {
  FakeSubscription source;
  std::wstring expected = L"{";
  // The expected text follows the property list, because the map sorts its names and could not
  // show a wrong order.
  for (const auto& name : subscriptionUpdateProperties()) {
    source.values[name] = name + L"-value";
    if (expected.size() > 1) expected += L",";
    expected += L"\"" + name + L"\":\"" + name + L"-value\"";
  }
  expected += L"}";
  // The list lacks this name, so its readable value must not reach the payload.
  source.values[L"appid"] = L"not carried";
  EXPECT_EQ(14u, subscriptionUpdateProperties().size());
  EXPECT_EQ(expected, buildSubscriptionUpdatePayload(source));
}

TEST(SubscriptionUpdatePayload, UnreadablePropertiesAreLeftOut) {
  FakeSubscription source;
  source.values = {{L"lcid", L"1031"}, {L"applang", L"de-de"}, {L"affid", L"a\"b\\c"}, {L"ocsku", L""}};
  EXPECT_EQ(L"{\"applang\":\"de-de\",\"lcid\":\"1031\",\"ocsku\":\"\",\"affid\":\"a\\\"b\\\\c\"}",
            buildSubscriptionUpdatePayload(source));
}

// Nothing to read is nothing to relay: the empty text, never the empty object.
TEST(SubscriptionUpdatePayload, NoSubscriptionGivesNoPayload) {
  FakeSubscription source;
  EXPECT_EQ(L"", buildSubscriptionUpdatePayload(source));
  source.values = {{L"lcid", L"1031"}};
  source.opens = false;
  EXPECT_EQ(L"", buildSubscriptionUpdatePayload(source));
  source.opens = true;
  // One empty but readable value is enough for a payload.
  source.values = {{L"ocsku", L""}};
  EXPECT_EQ(L"{\"ocsku\":\"\"}", buildSubscriptionUpdatePayload(source));
}

}  // namespace
}  // namespace Norvel
