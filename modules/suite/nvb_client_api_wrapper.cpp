/*
 * Passes each operation of the wrapper on to the same operation of the cloud client's COM
 * interface. The constructor hands the class id and the interface id to the base class, whose
 * forward then supplies the interface pointer that each lambda calls. The class adds no state, so
 * a new operation needs only its declaration in the header and one more such lambda here.
 */
#include "suite/nvb_client_api_wrapper.h"

namespace CloudEnlist {

using Norvel::IQvNVBClient;

NVBClientAPIWrapper::NVBClientAPIWrapper()
    : ComServerWrapper<IQvNVBClient>(Norvel::CLSID_QvNVBClient, Norvel::IID_IQvNVBClient) {}

HRESULT NVBClientAPIWrapper::GetClientId(BSTR appId, BSTR* clientId) {
  return forward([&](IQvNVBClient* client) { return client->GetClientId(appId, clientId); });
}

HRESULT NVBClientAPIWrapper::ReportEvent(BSTR eventJson) {
  return forward([&](IQvNVBClient* client) { return client->ReportEvent(eventJson); });
}

HRESULT NVBClientAPIWrapper::PassThrough10(BSTR first, BSTR* out) {
  return forward([&](IQvNVBClient* client) { return client->PassThrough10(first, out); });
}

HRESULT NVBClientAPIWrapper::PassThrough12(BSTR first, BSTR second, BSTR* out, LONG value) {
  return forward([&](IQvNVBClient* client) { return client->PassThrough12(first, second, out, value); });
}

HRESULT NVBClientAPIWrapper::PassThrough13(BSTR first, BSTR* out) {
  return forward([&](IQvNVBClient* client) { return client->PassThrough13(first, out); });
}

HRESULT NVBClientAPIWrapper::PassThrough14(BSTR first, BSTR second, BSTR* out) {
  return forward([&](IQvNVBClient* client) { return client->PassThrough14(first, second, out); });
}

HRESULT NVBClientAPIWrapper::PassThrough15(BSTR first, BSTR* out) {
  return forward([&](IQvNVBClient* client) { return client->PassThrough15(first, out); });
}

HRESULT NVBClientAPIWrapper::SetEnrollmentData(BSTR appId, BSTR contextJson, bool flag) {
  return forward([&](IQvNVBClient* client) {
    // COM's true is VARIANT_TRUE, which is -1, while a C++ bool converts to 1. The flag is
    // therefore translated by hand, since a client that compares with VARIANT_TRUE would not
    // recognise a 1.
    return client->SetEnrollmentData(appId, contextJson, flag ? VARIANT_TRUE : VARIANT_FALSE);
  });
}

HRESULT NVBClientAPIWrapper::GetPolicy(BSTR appId, BSTR policyName, BSTR* policy) {
  return forward([&](IQvNVBClient* client) { return client->GetPolicy(appId, policyName, policy); });
}

}  // namespace CloudEnlist
