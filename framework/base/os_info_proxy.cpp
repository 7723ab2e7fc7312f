#include "base/os_info_proxy.h"

#include <intrin.h>

#include "base/file_version_info.h"
#include "base/string_split.h"

namespace Tessel {
namespace internal {
namespace {

constexpr DWORD kVersionInfoSize = sizeof(OSVERSIONINFOEXW);  // 284 bytes
static_assert(kVersionInfoSize == 284, "OSVERSIONINFOEXW layout");

// Strict unsigned decimal: non-empty, digits only, within 32 bits.
bool parseVersionPiece(const std::wstring& text, uint32_t& value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    v = v * 10 + static_cast<uint64_t>(c - L'0');
    if (v > 0xFFFFFFFFull) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

OSInfoImpl::OSInfoImpl(WinOSVersionAPI* api, KernelProductVersionSource source)
    : api_(api), source_(source ? std::move(source) : KernelProductVersionSource(readSystemKernelProductVersion)) {}

bool OSInfoImpl::readKernelVersion(KernelVersion& version) {
  std::vector<std::wstring> pieces = splitString(source_(), L'.', false);
  if (pieces.empty()) return false;
  version = KernelVersion();
  uint32_t* fields[] = {&version.major, &version.minor, &version.build, &version.revision};
  for (size_t i = 0; i < pieces.size() && i < 4; ++i) {
    if (!parseVersionPiece(pieces[i], *fields[i])) return false;
  }
  return true;
}

bool OSInfoImpl::ensureInitialised() {
  for (;;) {
    int32_t expected = 0;
    if (onceState_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) break;
    if (expected == 2) return ready_.load(std::memory_order_acquire) == 1;
    _mm_pause();
  }
  bool ok = false;
  try {
    ok = initialise();
  } catch (...) {
    ok = false;
  }
  onceState_.store(ok ? 2 : 0, std::memory_order_release);
  return ready_.load(std::memory_order_acquire) == 1;
}

bool OSInfoImpl::platformIs(DWORD platformId) {
  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = kVersionInfoSize;
  info.dwPlatformId = platformId;
  return api_->verifyVersionInfo(&info, VER_PLATFORMID, VerSetConditionMask(0, VER_PLATFORMID, VER_EQUAL)) != FALSE;
}

bool OSInfoImpl::minorIs(DWORD minor, BYTE condition) {
  OSVERSIONINFOEXW info = {};
  info.dwOSVersionInfoSize = kVersionInfoSize;
  info.dwMinorVersion = minor;
  return api_->verifyVersionInfo(&info, VER_MINORVERSION, VerSetConditionMask(0, VER_MINORVERSION, condition)) !=
         FALSE;
}

uint16_t OSInfoImpl::probeServicePack(uint16_t from) {
  for (uint16_t n = from; n >= 1; --n) {
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = kVersionInfoSize;
    info.wServicePackMajor = n;
    if (api_->verifyVersionInfo(&info, VER_SERVICEPACKMAJOR,
                                VerSetConditionMask(0, VER_SERVICEPACKMAJOR, VER_EQUAL))) {
      return n;
    }
  }
  return 0;
}

bool OSInfoImpl::initialise() {
  KernelVersion kernel;
  if (!readKernelVersion(kernel)) return false;
  kernel_ = kernel;
  if (platformIs(VER_PLATFORM_WIN32_WINDOWS)) {
    bool ok = classify9x();
    ready_.store(1, std::memory_order_release);
    return ok;
  }
  if (platformIs(VER_PLATFORM_WIN32_NT)) {
    classifyNT(kernel.major, kernel.minor);
    ready_.store(1, std::memory_order_release);
    return true;
  }
  return false;
}

bool OSInfoImpl::classify9x() {
  constexpr DWORD kLimit = 100;
  DWORD c = 8;
  while (!minorIs(c, VER_LESS)) {
    c += 8;
    if (c > kLimit + 4) {
      record_.minor = kLimit;
      return false;
    }
  }
  DWORD m = c - 4;
  m = minorIs(m, VER_LESS) ? m - 2 : m + 2;
  m = minorIs(m, VER_LESS) ? m - 1 : m + 1;
  if (!minorIs(m, VER_EQUAL)) m -= 1;
  record_.major = 4;
  record_.minor = m;
  record_.servicePackMajor = 0;
  osVersion_ = m == 0 ? OSWin95 : (m < 90 ? OSWin98 : OSWinMe);
  platform_ = PlatformWin32;
  return true;
}

void OSInfoImpl::classifyNT(uint32_t major, uint32_t minor) {
  int32_t id = OSUnrecognised;
  int32_t platform = PlatformX64;
  uint16_t probeFrom = 0;
  if (major <= 4) {
    id = OSWinNT4;
    platform = PlatformWin32;
  } else if (major == 5) {
    if (minor == 0) {
      id = OSWin2000;
      platform = PlatformWin32;
      probeFrom = 4;
    } else {
      id = OSWinXP;
      probeFrom = 3;
    }
  } else if (major == 6) {
    if (minor == 0) {
      id = OSWinVista;
      probeFrom = 2;
    } else if (minor == 1) {
      id = OSWin7;
      probeFrom = 1;
    } else if (minor == 2) {
      id = OSWin8;
    } else {
      id = OSWin81;
    }
  } else if (major == 10) {
    id = OSWin10;
  }
  record_.major = major;
  record_.minor = minor;
  record_.servicePackMajor = probeFrom ? probeServicePack(probeFrom) : 0;
  osVersion_ = id;
  platform_ = platform;
}

bool isWow64Process() {
  HMODULE kernel = GetModuleHandleW(L"kernel32");
  if (kernel == nullptr) return false;
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  auto fn = reinterpret_cast<IsWow64ProcessFn>(GetProcAddress(kernel, "IsWow64Process"));
  if (fn == nullptr) return false;
  BOOL wow64 = FALSE;
  return fn(GetCurrentProcess(), &wow64) && wow64 == TRUE;
}

}  // namespace internal

std::wstring readSystemKernelProductVersion() {
  SystemFileVersionInfo info;
  if (!info.load(L"kernel32.dll")) return std::wstring();
  return info.getStringValue(L"ProductVersion");
}

bool queryOSVersion(int32_t& osVersion, int32_t& platform) {
  OSInfo proxy;
  int32_t id = OSUnknown;
  int32_t value = PlatformUnknown;
  if (!proxy.getOSVersionAndPlatform(id, value)) return false;
  if (id == OSUnrecognised) {
    osVersion = OSUnknown;
    platform = value == PlatformUnknown ? PlatformWin32 : value;
    return false;
  }
  osVersion = id;
  platform = value == PlatformUnknown ? PlatformWin32 : value;
  return true;
}

int32_t getCurrentOSVersion() {
  int32_t id = OSUnknown;
  int32_t platform = PlatformUnknown;
  queryOSVersion(id, platform);
  return id;
}

}  // namespace Tessel
