// The payload of "Core.Subscription.SubscriptionUpdated": the current subscription as a flat
// JSON object of strings under the account manager's property names. The relay reads no
// change payload, so it sends the current values and each reader takes what it needs.
#pragma once

#include <string>
#include <vector>

#include "suite/subscription_reader.h"

namespace Norvel {

// The properties the payload carries, in the order written: what the culture change module
// reads, then the cloud enrollment module's update keys.
const std::vector<std::wstring>& subscriptionUpdateProperties();

// Where the current subscription's properties come from.
class SubscriptionSource {
 public:
  virtual ~SubscriptionSource() = default;
  // Opens the subscription to read; false when there is none (no properties then).
  virtual bool open() = 0;
  // One property of the opened subscription; false when it cannot be read.
  virtual bool property(const std::wstring& name, std::wstring& value) = 0;
};

// The subscription the suite's other readers query (the cloud enrollment's reader: the first
// installed application, by product rank, that is none of QWK, WUX and HVT, through the account
// manager created after its trust check). Used on one thread, with COM initialised there.
class AccountManagerSubscription : public SubscriptionSource {
 public:
  bool open() override;
  bool property(const std::wstring& name, std::wstring& value) override;

 private:
  CloudEnlist::SubscriptionReader reader_;
};

// The flat object of every property the source gives, in the order of
// subscriptionUpdateProperties(); an unreadable property is left out. With none (or no
// subscription) there is nothing to relay: the text is empty, not "{}", and is not published.
std::wstring buildSubscriptionUpdatePayload(SubscriptionSource& source);

}  // namespace Norvel
