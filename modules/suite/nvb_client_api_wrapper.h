// The cloud services platform client (a COM server of the suite) behind a small class, so
// that the enrollment logic can run against a substitute.
#pragma once

#include "suite/com_server_wrapper.h"
#include "suite/suite_com.h"

namespace CloudEnlist {

class NVBClientAPIWrapper : public ComServerWrapper<Norvel::IQvNVBClient> {
 public:
  NVBClientAPIWrapper();

  // Every operation gives E_POINTER while not initialised, else the client's result. Texts are
  // BSTRs; an out text is a BSTR the caller frees.
  virtual HRESULT GetClientId(BSTR appId, BSTR* clientId);
  virtual HRESULT ReportEvent(BSTR eventJson);
  virtual HRESULT PassThrough10(BSTR first, BSTR* out);
  virtual HRESULT PassThrough12(BSTR first, BSTR second, BSTR* out, LONG value);
  virtual HRESULT PassThrough13(BSTR first, BSTR* out);
  virtual HRESULT PassThrough14(BSTR first, BSTR second, BSTR* out);
  virtual HRESULT PassThrough15(BSTR first, BSTR* out);
  // A negative result: the client did not accept the data.
  virtual HRESULT SetEnrollmentData(BSTR appId, BSTR contextJson, bool flag);
  virtual HRESULT GetPolicy(BSTR appId, BSTR policyName, BSTR* policy);
};

}  // namespace CloudEnlist
