// The provision list announced on "Core.Subscription.ChangeSubscriptionState".
#pragma once

#include <string>

#include "culture_lookup_request.h"

namespace Norvel {

// The ";"-terminated application id and code lists of the provision list. An application
// enters both lists or neither, so the two stay aligned entry by entry.
class ProvisionApps {
 public:
  // Adds one application's id and code together; callers add an application only when both
  // are known.
  void add(const std::wstring& appId, const std::wstring& appCode);
  const std::wstring& appIds() const { return appIds_; }
  const std::wstring& appCodes() const { return appCodes_; }

 private:
  std::wstring appIds_;
  std::wstring appCodes_;
};

// A JSON string literal, quotes included, with quotes, backslashes and control characters escaped.
std::wstring jsonQuoted(const std::wstring& text);

// The payload text, with the exact spacing the suite's subscription service reads.
std::wstring buildProvisionPayload(const ProvisionApps& apps, const CultureValues& values);

}  // namespace Norvel
