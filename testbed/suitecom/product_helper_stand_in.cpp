/*
 * Implements a late-bound method that leaves its two string arguments in the registry for a test
 * to read. A caller can get the method's id from GetIDsOfNames and pass it to Invoke, which checks
 * the call's shape before record writes anything. make hands out the object with one reference,
 * and g_alive follows constructor and destructor so that objects() can tell whether the library is
 * still in use.
 */
#include "product_helper_stand_in.h"

#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <string>

namespace ProductHelperStandIn {

namespace {

std::atomic<long> g_alive{0};
constexpr DISPID kOpenUrlInContainer = 1;

LONG record(const wchar_t* first, const wchar_t* second) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRecordKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                            &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD calls = 0;
  DWORD size = sizeof(calls);
  // A missing count starts from 0, so the first recorded call stores 1.
  if (RegQueryValueExW(key, L"Calls", nullptr, nullptr, reinterpret_cast<BYTE*>(&calls), &size) != ERROR_SUCCESS) {
    calls = 0;
  }
  ++calls;
  const std::wstring texts[2] = {first ? first : L"", second ? second : L""};
  const wchar_t* names[2] = {L"Argument1", L"Argument2"};
  for (int i = 0; i < 2 && rc == ERROR_SUCCESS; ++i) {
    rc = RegSetValueExW(key, names[i], 0, REG_SZ, reinterpret_cast<const BYTE*>(texts[i].c_str()),
                        static_cast<DWORD>((texts[i].size() + 1) * sizeof(wchar_t)));
  }
  if (rc == ERROR_SUCCESS) {
    // Written last, and only after both arguments were stored, so a failed write of an argument
    // does not raise the count.
    rc = RegSetValueExW(key, L"Calls", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&calls), sizeof(calls));
  }
  RegCloseKey(key);
  return rc;
}

class ProductHelper : public Norvel::IQvQwkHelper {
 public:
  ProductHelper() { ++g_alive; }
  virtual ~ProductHelper() { --g_alive; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // One pointer serves all three ids, since the helper interface derives from IDispatch and that
    // from IUnknown.
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch) && !IsEqualIID(iid, Norvel::IID_IQvQwkHelper)) {
      return E_NOINTERFACE;
    }
    *out = static_cast<Norvel::IQvQwkHelper*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ is gone once the object deletes itself.
    long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (names == nullptr || ids == nullptr || count == 0) return E_POINTER;
    // names[0] is the method, matched without regard to case; further names would be its
    // parameters, and none are known. Asking for two names gives the ids 1 and DISPID_UNKNOWN with
    // DISP_E_UNKNOWNNAME.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (names[0] == nullptr || _wcsicmp(names[0], L"OpenUrlInContainer") != 0) return DISP_E_UNKNOWNNAME;
    ids[0] = kOpenUrlInContainer;
    return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                                   EXCEPINFO*, UINT* badArgument) override {
    if (id != kOpenUrlInContainer) return DISP_E_MEMBERNOTFOUND;
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    if (parameters == nullptr || parameters->cArgs != 2 || parameters->rgvarg == nullptr) return DISP_E_BADPARAMCOUNT;
    if (parameters->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    // The arguments arrive last first.
    for (UINT i = 0; i < 2; ++i) {
      // The reported index is the position in rgvarg, not in the call: a first argument of the
      // wrong type gives 1.
      if (parameters->rgvarg[i].vt != VT_BSTR) {
        if (badArgument != nullptr) *badArgument = i;
        return DISP_E_TYPEMISMATCH;
      }
    }
    if (result != nullptr) VariantInit(result);
    // Index 1 is therefore the first argument. A registry error becomes the call's HRESULT, for
    // example 5 (access denied) becomes 0x80070005.
    LONG rc = record(parameters->rgvarg[1].bstrVal, parameters->rgvarg[0].bstrVal);
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
  }

 private:
  // Starts at 1 for the creator; make releases that reference after its QueryInterface.
  std::atomic<long> refs_{1};
};

}  // namespace

HRESULT make(REFIID iid, void** out) {
  ProductHelper* object = new ProductHelper;
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

long objects() { return g_alive.load(); }

}  // namespace ProductHelperStandIn
