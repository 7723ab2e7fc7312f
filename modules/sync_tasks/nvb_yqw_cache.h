// The module's binding to the cache of the cloud platform's device discovery component: small
// texts (product definitions) stored by key under the module's fixed data owner id. COM must be
// initialised on the calling thread.
#pragma once

#include <windows.h>

#include <string>

#include "base/com_owners.h"
#include "suite/suite_com.h"

namespace NVBYQWCache {

// The data owner id of this module's entries.
extern const wchar_t kDataOwnerId[];  // "f3d37c2d-5eaf-7838-d6ba-d8b69bba5b06"

using ComponentPlace = Norvel::ComPtr<Norvel::IQvNVBYQWClient>;

class CQvNVBYQWAPIWrapper {
 public:
  // Creates the component into `place` unless it holds one: whether it holds one now.
  static bool Initialize(ComponentPlace& place);
  // Stores `value` under `key`: the component's status; E_INVALIDARG for a missing key or
  // value; E_FAIL without the component.
  static HRESULT SetData(ComponentPlace& place, const wchar_t* key, const wchar_t* value);
  // The value of `key`, empty when absent or on failure.
  static std::wstring GetData(ComponentPlace& place, const wchar_t* key);
};

}  // namespace NVBYQWCache

// One-shot forms: a component made for the call and released after it. An empty value is
// refused with E_INVALIDARG before anything is created.
HRESULT setCloudCacheValue(const std::wstring& key, const std::wstring& value);
std::wstring getCloudCacheValue(const std::wstring& key);
