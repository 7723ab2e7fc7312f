// Stand-in for the COM servers of the suite's installed applications: IQvApplicationInfo, made
// through the validating class factory only, under three class ids (one per test application)
// {7C1E4A50-2B9D-4F6E-8A31-5D0C9E7B1A01}, ...1A02 and ...1A03. Each class answers from HKLM
// "SOFTWARE\Quorva\QWK\TestStandIns\AppInfo\<class id>":
// - "Name" (REG_SZ): the application's name (none without it);
// - the string values of the "Properties" subkey, in the registry's order: the property list;
// - failures on demand, DWORDs: "CreateResult" (an HRESULT the factory answers instead of an
//   object), "NameHResult" (GetAppName's HRESULT), "NameResult" and "PropertiesResult" (the
//   result codes the calls give back; only their low 17 bits mean failure).
// Every string and the property array are task memory, freed by the caller.
#pragma once

#include <objbase.h>

namespace AppInfoStandIn {

inline constexpr wchar_t kDataKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\AppInfo";
inline constexpr CLSID kClasses[] = {
    {0x7C1E4A50, 0x2B9D, 0x4F6E, {0x8A, 0x31, 0x5D, 0x0C, 0x9E, 0x7B, 0x1A, 0x01}},
    {0x7C1E4A50, 0x2B9D, 0x4F6E, {0x8A, 0x31, 0x5D, 0x0C, 0x9E, 0x7B, 0x1A, 0x02}},
    {0x7C1E4A50, 0x2B9D, 0x4F6E, {0x8A, 0x31, 0x5D, 0x0C, 0x9E, 0x7B, 0x1A, 0x03}},
};

bool serves(REFCLSID clsid);
HRESULT make(REFCLSID clsid, REFIID iid, void** out);
// Objects still alive (for DllCanUnloadNow).
long objects();

}  // namespace AppInfoStandIn
