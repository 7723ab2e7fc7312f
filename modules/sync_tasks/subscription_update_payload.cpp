/*
 * Opens a subscription source, asks it for a fixed list of properties and gathers those it yields
 * into one flat JSON text. AccountManagerSubscription is such a source and forwards both calls to
 * its reader.
 */
#include "subscription_update_payload.h"

#include "runtime/json_formatter.h"

namespace Norvel {

const std::vector<std::wstring>& subscriptionUpdateProperties() {
  static const std::vector<std::wstring> names = {
      L"applang",   L"lcid",          L"website",       L"lang",     L"ocsku",      L"package_id",
      L"flex_pkg_id", L"product_key", L"accnt_id",      L"segmentid", L"segmenttypeid",
      L"segmenttypeconfigid", L"installed", L"affid"};
  return names;
}

bool AccountManagerSubscription::open() { return reader_.open(L"AccountManagerSubscription::open"); }

bool AccountManagerSubscription::property(const std::wstring& name, std::wstring& value) {
  return reader_.property(name.c_str(), value, L"AccountManagerSubscription::property");
}

std::wstring buildSubscriptionUpdatePayload(SubscriptionSource& source) {
  JSONFormatter payload;
  bool any = false;
  if (source.open()) {
    for (const auto& name : subscriptionUpdateProperties()) {
      std::wstring value;
      // A property that reads as an empty string still counts: it is written and sets any. Only a
      // failed read leaves the name out.
      if (source.property(name, value)) {
        payload.setString(name, value);
        any = true;
      }
    }
  }
  return any ? payload.toString() : std::wstring();
}

}  // namespace Norvel
