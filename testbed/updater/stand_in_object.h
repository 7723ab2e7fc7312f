// The IUnknown part of the updater stand-ins' COM objects: one interface besides IUnknown and an
// atomic reference count; the object deletes itself with its last reference.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>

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
