// The reference count of a stand-in COM object with one interface besides IUnknown: the object
// counts itself among its library's live objects (for DllCanUnloadNow) while it lives.
#pragma once

#include <objbase.h>

#include <atomic>

namespace StandInCom {

template <class Interface>
class RefCounted : public Interface {
 public:
  explicit RefCounted(std::atomic<long>& alive) : alive_(alive) { ++alive_; }
  virtual ~RefCounted() { --alive_; }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  // QueryInterface of an object with one interface besides IUnknown.
  HRESULT queryOwn(REFIID iid, REFIID own, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, own)) return E_NOINTERFACE;
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }

 private:
  std::atomic<long>& alive_;
  std::atomic<long> refs_{1};
};

}  // namespace StandInCom
