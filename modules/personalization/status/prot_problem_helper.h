// Reads the protection providers registered under HKLM
// "SOFTWARE\Quorva\QWK\Settings\ProviderInfo\1" (under the provider mutex shared with the
// programs that write them) and asks each provider's library for its per-user problems.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "base/unique_handle.h"
#include "status/prot_provider_info.h"

// QueryProtectionStatus(type id, out pairs of (problem id, severity), in/out count in pairs).
using QueryProtectionStatusFn = DWORD(WINAPI*)(const wchar_t* typeId, uint32_t* pairs, uint32_t* count);

namespace NQvProtectionProblemHelper {

extern const wchar_t kProviderKey[];    // "SOFTWARE\Quorva\QWK\Settings\ProviderInfo\1"
extern const wchar_t kProviderMutex[];  // "Global\ECBB0EC9-94B9-43b0-9EC6-FAEF9BDED1A0"
constexpr DWORD kMutexWaitMs = 2000;
constexpr uint32_t kMaxPairs = 256;

// The providers, their types and registry problems: 0, or the Windows error of the mutex or of
// the provider key. The mutex is waited for at most 2000 ms; the key is read even when the wait
// failed, and the mutex is released only when it was acquired.
DWORD CollectProtectionProviderInfoList(ProtProviderMap& providers);
// Adds the per-user problems of every type whose per-user status is not 0 from its provider's
// library, loaded for the provider and freed after it. Returns 0.
DWORD CollectProtectionProblems(ProtProviderMap& providers);
// Checks the library's trust and loads it by its full path; 0 with the entry point, or an error
// (the module may be handed out even then, for the caller to free).
DWORD LoadProtProvider(const std::wstring& libraryPath, Norvel::UniqueModule& module, QueryProtectionStatusFn& query);

}  // namespace NQvProtectionProblemHelper
