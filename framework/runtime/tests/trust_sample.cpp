// A small library that the signature tests sign in several ways, and that the shared library
// tests load: the four entry points of a platform library.
#include <windows.h>

#include <cstdint>

extern "C" {
__declspec(dllexport) void* CreateObject(uint32_t version) {
  static uint32_t lastVersion = 0;
  lastVersion = version;
  return &lastVersion;
}
__declspec(dllexport) void ReleaseObject(void*) {}
__declspec(dllexport) const char* GetVersionStr() { return "1.0.0"; }
#ifndef TRUST_SAMPLE_NO_VERSION_NUM
__declspec(dllexport) uint32_t GetVersionNum() { return 1000000; }
#endif
}
