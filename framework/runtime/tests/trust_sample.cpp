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
