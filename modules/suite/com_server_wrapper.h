// The common part of the wrappers over the cloud platform's COM servers: creation, the
// initialised test, release, and forwarding only while an interface is held. A wrapper is
// created, used and released by one caller on one thread, which has COM initialised.
#pragma once

#include <windows.h>

#include "base/com_owners.h"
#include "runtime/trust_validator.h"

namespace CloudEnlist {

template <typename Interface>
class ComServerWrapper {
 public:
  virtual ~ComServerWrapper() = default;  // releases the interface
  ComServerWrapper(const ComServerWrapper&) = delete;
  ComServerWrapper& operator=(const ComServerWrapper&) = delete;

  // Creates the server's object. E_UNEXPECTED when already initialised (the first interface is
  // kept); a failed creation is returned unchanged; success without an object is E_POINTER.
  virtual HRESULT Initialize() {
    if (IsInitialized()) return E_UNEXPECTED;
    Norvel::ComPtr<Interface> created;
    HRESULT hr = createInstance(created.putVoid());
    if (FAILED(hr)) return hr;
    if (!created) return E_POINTER;
    interface_ = std::move(created);
    return hr;
  }
  virtual bool IsInitialized() const { return static_cast<bool>(interface_); }
  // Clears the pointer, then releases the interface; nothing when none is held.
  virtual void Release() {
    Norvel::ComPtr<Interface> held = std::move(interface_);
    held.reset();
  }

 protected:
  ComServerWrapper(const CLSID& classId, const IID& interfaceId) : classId_(classId), interfaceId_(interfaceId) {}

  // The object of the server HKLM registers for the class, in any class context, made once
  // that server passed the trust check (a refused one: E_ACCESSDENIED, nothing of it ran).
  virtual HRESULT createInstance(void** out) {
    return Norvel::createValidatedInstance(classId_, nullptr, CLSCTX_ALL, interfaceId_, out, true);
  }

  // E_POINTER, calling nothing, while no interface is held; else what the call returns.
  template <typename Call>
  HRESULT forward(Call call) {
    if (!IsInitialized()) return E_POINTER;
    return call(interface_.get());
  }

 private:
  const CLSID classId_;
  const IID interfaceId_;
  Norvel::ComPtr<Interface> interface_;
};

}  // namespace CloudEnlist
