// The subscription that the suite's readers of subscription values query: the account
// manager's subscription of the first installed application, in the product order, that is
// none of QWK, WUX and HVT. Used on one thread, with COM initialised there.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "base/com_owners.h"
#include "suite/suite_com.h"

namespace CloudEnlist {

// The application whose subscription is read: the first non-empty code, in the given (ranked)
// order, that is none of QWK, WUX and HVT (any case); empty when there is none.
std::wstring pickQueryApplication(const std::vector<std::wstring>& rankedCodes);

// The account manager, created with its trust check (a refused server: E_ACCESSDENIED).
HRESULT createTrustedSubscriptionManager(Norvel::ComPtr<Norvel::IQvSubMgr>& manager);

class SubscriptionReader {
 public:
  using ManagerFactory = std::function<HRESULT(Norvel::ComPtr<Norvel::IQvSubMgr>&)>;

  // An empty factory creates the account manager with its trust check.
  explicit SubscriptionReader(ManagerFactory createManager = {});

  // Picks the application and opens its subscription. False with the record (of `function`)
  // "Failed to get random installed app to do querys against SubMgr with" or "Failed to create
  // sub manager object, error code: 0x%08X"; false without one when the account manager gives
  // no subscription.
  bool open(const wchar_t* function);
  // A property of the opened subscription (status 7000 and a BSTR); false with the record (of
  // `function`) "Failed to get property \"%s\" from SubMgr".
  bool property(const wchar_t* name, std::wstring& value, const wchar_t* function);

 private:
  ManagerFactory createManager_;
  Norvel::ComPtr<Norvel::IQvSubInfo> subscription_;
};

}  // namespace CloudEnlist
