// What the updater stand-ins' COM objects and class objects share: their IUnknown parts, the
// making of an object and the registration key of a class.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/trust_validator.h"

// An object with one interface besides IUnknown and an atomic reference count; it deletes
// itself with its last reference.

template <class Interface>
class StandInObject : public Interface {
 public:
  explicit StandInObject(const IID& iid) : iid_(iid) {}
  virtual ~StandInObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, iid_)) return E_NOINTERFACE;
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    long left = --references_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  const IID iid_;
  std::atomic<long> references_{1};
};

// A new `Object` asked for `iid`; it goes again when the ask fails.
template <class Object>
HRESULT newStandInObject(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  auto* object = new Object;
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

// The registration key of a class, below HKLM.
inline std::wstring standInClassKey(const CLSID& clsid) {
  wchar_t text[40] = {};
  StringFromGUID2(clsid, text, 40);
  return std::wstring(L"Software\\Classes\\CLSID\\") + text;
}

// A class object: IClassFactory, and the validating factory under each of the ids it is asked
// for by; the server's own class keeps the count and makes the objects.
class StandInFactory : public IClassFactory, public Norvel::IValidatingClassFactory {
 public:
  explicit StandInFactory(std::initializer_list<IID> validatingIids) : validatingIids_(validatingIids) {}
  virtual ~StandInFactory() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
    } else {
      for (const IID& validating : validatingIids_) {
        if (IsEqualIID(iid, validating)) *out = static_cast<Norvel::IValidatingClassFactory*>(this);
      }
      if (*out == nullptr) return E_NOINTERFACE;
    }
    static_cast<IClassFactory*>(this)->AddRef();
    return S_OK;
  }

 private:
  const std::vector<IID> validatingIids_;
};
