// Seam over VerifyVersionInfoW: the OS information proxy asks every version and platform
// question through it, so tests can answer as any Windows release would.
#pragma once

#include <windows.h>

#include <cstdint>

namespace Tessel {

class WinOSVersionAPI {
 public:
  virtual BOOL verifyVersionInfo(OSVERSIONINFOEXW* info, uint32_t typeMask, uint64_t conditionMask) {
    return VerifyVersionInfoW(info, typeMask, conditionMask);
  }
  // No virtual destructor: the object is held by value or through a shared pointer made
  // for its real type.
};

}  // namespace Tessel
