// The suite's installed applications and the account manager's subscription of each, as the
// modules read them: the culture look-up and the culture change read a named application's
// subscription; the enrollment and the synchronisation module read the subscription of the first
// installed application, in the product order, that is none of QWK, WUX and HVT. One way of
// asking the account manager for a subscription and one way of reading its texts serve both.
// Used on one thread, with COM initialised there.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/com_owners.h"
#include "suite/suite_com.h"

namespace Norvel {

// The codes of the installed applications in product order (CAppInfoReg::QueryAppList: the
// application-list mutex, storage on HKEY_LOCAL_MACHINE): 0, or the list's failure code. An
// empty list is 0 with no code.
uint32_t queryInstalledAppCodes(std::vector<std::wstring>& codes);

// The account manager, made through its validating class factory (QvCreateInstanceNoAuth); empty,
// with a record of `caller`, when it cannot be made. COM must be initialised on the thread.
ComPtr<IQvSubMgr> createAccountManager(const wchar_t* caller);

// What the account manager gave for one application's subscription: the subscription object
// (GetSubInfo with status 7000 and an object, which answers IQvSubInfo), else the failed call's
// result and whether it was GetSubInfo (with the status value it gave) or the interface query.
struct SubscriptionAnswer {
  ComPtr<IQvSubInfo> info;
  HRESULT result = E_FAIL;
  LONG status = 0;
  bool infoFailed = false;
};
SubscriptionAnswer querySubscription(IQvSubMgr& manager, const std::wstring& code);

// The subscription object of one application; empty, with a record of `caller`, when the
// account manager gives none or not that interface.
ComPtr<IQvSubInfo> openSubscription(IQvSubMgr& manager, const std::wstring& code, const wchar_t* caller);

// One property of a subscription: true when the call succeeded with status 7000 and a string
// value, which `out` then holds; `result` gets the call's HRESULT.
bool readSubscriptionText(IQvSubInfo& info, const wchar_t* name, std::wstring& out, HRESULT& result);

}  // namespace Norvel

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
