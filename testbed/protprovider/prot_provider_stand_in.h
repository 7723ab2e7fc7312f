// The protection-provider stand-ins: a provider library (export QueryProtectionStatus) and a
// provider COM server (IQvProtectionCShim). Both are scripted, and record what they were asked,
// under HKLM "SOFTWARE\Quorva\QWK\TestStandIns" (64-bit view):
//
// "ProtProvider" (the library)
//   "Loads" (DWORD)                      how often a process loaded the library
//   "<type id>\Pairs" (REG_SZ)           the pairs it answers, "problem:severity;..." (none: 0 pairs)
//   "<type id>\Count" (DWORD)            the count it reports instead of the number of pairs (it
//                                        never writes more pairs than the caller has room for)
//   "<type id>\Answer" (DWORD)           not 0: the call fails with this value and writes nothing
//   "<type id>\Calls" (DWORD)            how often the type was asked
//
// "ProtShim" (the COM server; every class serves the same scripted object)
//   "Objects" (DWORD)                    how many provider objects were made
//   "<type id>" values "Name", "Status", "Description", "LinkContext", "ExtraText", "HelpContext"
//   (REG_SZ), "Priority", "LinkType", "ExtraValue" (DWORD): GetProtectionTypeDescription; a
//   missing text is answered as none; without the type key the answer is E_NOTIMPL, with
//   "TypeAnswer" (DWORD) that HRESULT
//   "<type id>\Problems\<id>" values "Title", "RightText", "Description", "LinkContext" (REG_SZ),
//   "Affinity", "LinkType" (DWORD): GetProblemDescription; without the key E_FAIL
//   "<type id>" "Configured" (DWORD, default 1), "ConfiguredAnswer" (DWORD, an HRESULT): IsConfigured
//   "<type id>\Alerts\<code>" values "Title", "Description" (REG_SZ), "Value", "SecondValue"
//   (DWORD), "Links" (REG_SZ "text:action;..." , up to 16 links), "LinkCount" (DWORD, the count
//   told instead of the number of links given), "Answer" (DWORD, a failing HRESULT answered
//   instead): GetAlertNotificationDescription; without the key E_NOTIMPL
#pragma once

#include <windows.h>

// Both validating class factories and a plain IClassFactory.
constexpr CLSID CLSID_QvProtShimStandIn = {0x6A3C1E20, 0x5B7D, 0x4E3A, {0x9C, 0x11, 0x2F, 0x4B, 0x8D, 0x6E, 0x7A, 0x01}};
// Only the older validating factory {6058502E-6069-43F4-B733-128649A20BD5}.
constexpr CLSID CLSID_QvProtShimOldFactory = {0x6A3C1E20, 0x5B7D, 0x4E3A, {0x9C, 0x11, 0x2F, 0x4B, 0x8D, 0x6E, 0x7A, 0x02}};
// Only a plain IClassFactory.
constexpr CLSID CLSID_QvProtShimPlainFactory = {0x6A3C1E20, 0x5B7D, 0x4E3A, {0x9C, 0x11, 0x2F, 0x4B, 0x8D, 0x6E, 0x7A, 0x03}};

constexpr wchar_t kProtProviderStandInKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\ProtProvider";
constexpr wchar_t kProtShimStandInKey[] = L"SOFTWARE\\Quorva\\QWK\\TestStandIns\\ProtShim";
