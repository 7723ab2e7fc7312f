// The cloud platform's generic cache object (a COM server of the suite) behind a small class,
// so that the context gathering can run against a substitute.
#pragma once

#include "suite/com_server_wrapper.h"
#include "suite/suite_com.h"

namespace CloudEnlist {

class NVBGenericCacheObjectAPI : public ComServerWrapper<Norvel::IQvNVBGenericCache> {
 public:
  NVBGenericCacheObjectAPI();

  // E_POINTER while not initialised, else the cache's result.
  virtual HRESULT PassThrough7(BSTR owner, BSTR key, BSTR* out);
  // The text cached under `key` for `owner`: a BSTR the caller frees.
  virtual HRESULT GetData(BSTR owner, BSTR key, BSTR* data);
};

}  // namespace CloudEnlist
