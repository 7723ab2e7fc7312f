// A small library that the signature tests sign in several ways, and that the shared library
// tests load: the four entry points of a platform library. Its CreateObject hands out a bus
// function table whose handle call answers with the status set by TrustSampleSetHandleStatus.
#include <windows.h>

#include <cstdint>

#include "runtime/host_bus_api.h"

namespace {
uint32_t g_handleStatus = 0;
uint32_t g_lastVersion = 0;
int g_handleToken = 0;

uint32_t getHandle(void** handle) {
  if (g_handleStatus) return g_handleStatus;
  *handle = &g_handleToken;
  return 0;
}
uint32_t releaseHandle(void*) { return 0; }

Norvel::BusFunctionTable g_table = {getHandle, releaseHandle};
}  // namespace

extern "C" {
__declspec(dllexport) const Norvel::BusFunctionTable* CreateObject(uint32_t version) {
  g_lastVersion = version;
  return version == Norvel::kBusInterfaceVersion ? &g_table : nullptr;
}
__declspec(dllexport) void ReleaseObject(void*) {}
__declspec(dllexport) const char* GetVersionStr() { return "1.0.0"; }
#ifndef TRUST_SAMPLE_NO_VERSION_NUM
__declspec(dllexport) uint32_t GetVersionNum() { return 1000000; }
#endif
__declspec(dllexport) void TrustSampleSetHandleStatus(uint32_t status) { g_handleStatus = status; }
__declspec(dllexport) uint32_t TrustSampleLastVersion() { return g_lastVersion; }
}

// An in-process class whose class object offers the validating factory interface: IUnknown,
// then CreateInstance(interface id, out).
#include <unknwn.h>

namespace {
const IID kValidatingFactory = {0xFD542581, 0x722E, 0x45BE, {0xBE, 0xD4, 0x62, 0xA1, 0xBE, 0x46, 0xAF, 0x03}};

class SampleObject : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = iid == IID_IUnknown ? this : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

class ValidatingFactory : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = (iid == IID_IUnknown || iid == kValidatingFactory) ? this : nullptr;
    return *out ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(REFIID iid, void** out) { return object_.QueryInterface(iid, out); }

 private:
  SampleObject object_;
};

ValidatingFactory g_factory;
}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID, REFIID iid, void** out) {
  return g_factory.QueryInterface(iid, out);
}
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }
