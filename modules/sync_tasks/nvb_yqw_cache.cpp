/*
 * Stores and fetches texts by key through a COM component that is created on first use into a
 * place the caller owns. Both operations call Initialize first, so a caller that keeps its place
 * reuses one component, while the free functions at the end create one per call. Reading reports
 * failure only as an empty text; storing returns a status.
 */
#include "nvb_yqw_cache.h"

#include "base/logging.h"
#include "runtime/trust_validator.h"

namespace NVBYQWCache {

const wchar_t kDataOwnerId[] = L"f3d37c2d-5eaf-7838-d6ba-d8b69bba5b06";

namespace {
constexpr wchar_t kSource[] = L"NVBYQWCache";
}  // namespace

bool CQvNVBYQWAPIWrapper::Initialize(ComponentPlace& place) {
  if (place.get() != nullptr) return true;
  const HRESULT hr = Norvel::createValidatedInstance(Norvel::CLSID_QvNVBYQWClient, nullptr, CLSCTX_ALL,
                                                    Norvel::IID_IQvNVBYQWClient, place.putVoid(), true);
  NV_LOG_AS(1, kSource, L"NVBYQWCache::CQvNVBYQWAPIWrapper::Initialize", L"m_clientAPI.CoCreateInstance returned %X",
            static_cast<unsigned>(hr));
  // An emptied place makes the next call try the creation again instead of taking a leftover
  // pointer for a ready component.
  if (FAILED(hr)) place.reset();
  return SUCCEEDED(hr) && place.get() != nullptr;
}

HRESULT CQvNVBYQWAPIWrapper::SetData(ComponentPlace& place, const wchar_t* key, const wchar_t* value) {
  // Arguments are checked before Initialize, so a bad call creates no component.
  if (key == nullptr || value == nullptr) {
    NV_LOG_AS(4, kSource, L"NVBYQWCache::CQvNVBYQWAPIWrapper::SetData", L"SetData invalid parameter");
    return E_INVALIDARG;
  }
  if (!Initialize(place)) return E_FAIL;
  auto owner = Norvel::UniqueBstr::from(kDataOwnerId);
  auto keyText = Norvel::UniqueBstr::from(key);
  auto valueText = Norvel::UniqueBstr::from(value);
  auto extra = Norvel::UniqueBstr::from(L"");
  auto mode = Norvel::UniqueBstr::from(L"refresh");
  return place->SetData(owner.get(), keyText.get(), valueText.get(), extra.get(), 0, mode.get());
}

std::wstring CQvNVBYQWAPIWrapper::GetData(ComponentPlace& place, const wchar_t* key) {
  static const wchar_t kFunction[] = L"NVBYQWCache::CQvNVBYQWAPIWrapper::GetData";
  if (key == nullptr) {
    NV_LOG_AS(4, kSource, kFunction, L"Invalud parameter");
    return std::wstring();
  }
  if (!Initialize(place)) return std::wstring();
  auto owner = Norvel::UniqueBstr::from(kDataOwnerId);
  auto keyText = Norvel::UniqueBstr::from(key);
  Norvel::UniqueBstr value;
  const HRESULT hr = place->GetData(owner.get(), keyText.get(), value.put());
  NV_LOG_AS(1, kSource, kFunction, L"m_clientAPI->GetData(%s,%s) returned %X", kDataOwnerId, key,
            static_cast<unsigned>(hr));
  return SUCCEEDED(hr) ? value.str() : std::wstring();
}

}  // namespace NVBYQWCache

HRESULT setCloudCacheValue(const std::wstring& key, const std::wstring& value) {
  // Only this form refuses an empty value; SetData itself checks for null alone and would pass an
  // empty text on.
  if (value.empty()) return E_INVALIDARG;
  NVBYQWCache::ComponentPlace place;
  return NVBYQWCache::CQvNVBYQWAPIWrapper::SetData(place, key.c_str(), value.c_str());
}

std::wstring getCloudCacheValue(const std::wstring& key) {
  NVBYQWCache::ComponentPlace place;
  // c_str() is never null, so an empty key passes GetData's null check and reaches the component.
  return NVBYQWCache::CQvNVBYQWAPIWrapper::GetData(place, key.c_str());
}
