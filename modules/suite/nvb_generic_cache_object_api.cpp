/*
 * Passes the two cache lookups on to the suite's generic cache COM object: the constructor names
 * its class and interface, and the base class's forward gives each lambda the interface pointer to
 * call.
 */
#include "suite/nvb_generic_cache_object_api.h"

namespace CloudEnlist {

using Norvel::IQvNVBGenericCache;

NVBGenericCacheObjectAPI::NVBGenericCacheObjectAPI()
    : ComServerWrapper<IQvNVBGenericCache>(Norvel::CLSID_QvNVBGenericCache, Norvel::IID_IQvNVBGenericCache) {}

HRESULT NVBGenericCacheObjectAPI::PassThrough7(BSTR owner, BSTR key, BSTR* out) {
  return forward([&](IQvNVBGenericCache* cache) { return cache->PassThrough7(owner, key, out); });
}

HRESULT NVBGenericCacheObjectAPI::GetData(BSTR owner, BSTR key, BSTR* data) {
  return forward([&](IQvNVBGenericCache* cache) { return cache->GetData(owner, key, data); });
}

}  // namespace CloudEnlist
