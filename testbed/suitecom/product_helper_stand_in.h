// Stand-in for the suite's product helper {DF659FF1-A244-4D36-9F84-75BB2D03EB2E}: IQvQwkHelper
// and IDispatch, whose method "OpenUrlInContainer" (DISPID 1; URL, extra argument, two strings)
// records its arguments in call order under HKLM
// "SOFTWARE\Quorva\QWK\TestStandIns\ProductHelper\OpenUrlInContainer": "Argument1" (the URL),
// "Argument2" (a null string is ""), and "Calls" counts the calls. Result S_OK.
#pragma once

#include <objbase.h>

#include "product_helper.h"

namespace ProductHelperStandIn {

inline constexpr wchar_t kRecordKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\ProductHelper\\OpenUrlInContainer";

HRESULT make(REFIID iid, void** out);
// Objects still alive (for DllCanUnloadNow).
long objects();

}  // namespace ProductHelperStandIn
