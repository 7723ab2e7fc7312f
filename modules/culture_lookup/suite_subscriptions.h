// The suite's installed applications and the account manager's subscription of each, as the
// culture look-up and the culture change read them.
#pragma once

#include <windows.h>

#include <cstdint>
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

// The subscription object of one application (GetSubInfo, then IQvSubInfo); empty, with a
// record of `caller`, when the account manager gives none or not that interface.
ComPtr<IQvSubInfo> openSubscription(IQvSubMgr& manager, const std::wstring& code, const wchar_t* caller);

// One property of a subscription: true when the call succeeded with status 7000 and a string
// value, which `out` then holds; `result` gets the call's HRESULT.
bool readSubscriptionText(IQvSubInfo& info, const wchar_t* name, std::wstring& out, HRESULT& result);

}  // namespace Norvel
