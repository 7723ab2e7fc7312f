// OS information: the Windows release as an identifier, the platform value, the version
// record with the service pack, the four-part version of the system's kernel32.dll, WOW64
// and NT tests. Version questions go through the proxy's WinOSVersionAPI; the release is
// taken from kernel32's "ProductVersion", not from what Windows reports to the process.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/win_os_version_api.h"

namespace Tessel {

// OS version identifiers.
enum OSVersionId : int32_t {
  OSUnknown = 0,
  OSWin95 = 1,
  OSWin98 = 2,
  OSWinNT4 = 3,
  OSWin2000 = 4,
  OSWinMe = 5,
  OSWinXP = 6,
  OSWinVista = 7,
  OSWin7 = 8,
  OSWin8 = 9,
  OSWin81 = 10,
  OSWin10 = 11,
  OSUnrecognised = 12,
};

// Platform values ("win32", "x64", "PlatformUnknown").
enum OSPlatform : int32_t { PlatformWin32 = 0, PlatformX64 = 1, PlatformUnknown = 2 };

struct OSVersionRecord {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint16_t servicePackMajor = 0;
};

struct KernelVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t revision = 0;
};

// Reads kernel32's "ProductVersion" text; empty when the file or the value can't be read.
using KernelProductVersionSource = std::function<std::wstring()>;

namespace internal {

// State and classification shared by every instantiation of the proxy.
class OSInfoImpl {
 public:
  OSInfoImpl(WinOSVersionAPI* api, KernelProductVersionSource source);
  virtual ~OSInfoImpl() = default;

  // Fills `version` from kernel32's product version; false when missing or malformed.
  virtual bool readKernelVersion(KernelVersion& version);

  // Runs the classification once (spinning while another thread runs it); a failed run is
  // retried by the next caller. True when the stored fields may be read.
  bool ensureInitialised();

  int32_t osVersion() const { return osVersion_; }
  int32_t platform() const { return platform_; }
  const OSVersionRecord& record() const { return record_; }
  const KernelVersion& kernel() const { return kernel_; }

  bool platformIs(DWORD platformId);

 private:
  bool initialise();
  bool classify9x();
  void classifyNT(uint32_t major, uint32_t minor);
  bool minorIs(DWORD minor, BYTE condition);
  uint16_t probeServicePack(uint16_t from);

  std::atomic<int32_t> onceState_{0};
  std::atomic<int32_t> ready_{0};
  OSVersionRecord record_;
  KernelVersion kernel_;
  int32_t osVersion_ = 0;
  int32_t platform_ = 0;
  WinOSVersionAPI* api_;
  KernelProductVersionSource source_;
};

bool isWow64Process();

template <typename API = WinOSVersionAPI>
class OSInfoProxy {
 public:
  using _Impl = OSInfoImpl;

  OSInfoProxy() : impl_(std::make_shared<OSInfoImpl>(&api_, nullptr)) {}
  // Test seam: the kernel32 product version comes from `source`.
  explicit OSInfoProxy(KernelProductVersionSource source)
      : impl_(std::make_shared<OSInfoImpl>(&api_, std::move(source))) {}
  OSInfoProxy(const OSInfoProxy&) = delete;
  OSInfoProxy& operator=(const OSInfoProxy&) = delete;
  virtual ~OSInfoProxy() = default;

  virtual int32_t getOSVersion() { return impl_->ensureInitialised() ? impl_->osVersion() : OSUnknown; }

  virtual int32_t getPlatform() { return impl_->ensureInitialised() ? impl_->platform() : PlatformUnknown; }

  // False when not determined or for an unrecognised release (the record is filled then).
  virtual bool getVersionInfo(OSVersionRecord& record) {
    record = OSVersionRecord();
    if (!impl_->ensureInitialised()) return false;
    record = impl_->record();
    return impl_->osVersion() != OSUnrecognised;
  }

  virtual bool getOSVersionAndPlatform(int32_t& osVersion, int32_t& platform) {
    osVersion = OSUnknown;
    platform = PlatformUnknown;
    if (!impl_->ensureInitialised()) return false;
    osVersion = impl_->osVersion();
    platform = impl_->platform();
    return true;
  }

  virtual bool isWow64Process() { return internal::isWow64Process(); }

  virtual bool isNTPlatform() { return impl_->platformIs(VER_PLATFORM_WIN32_NT); }

  virtual bool getKernelVersion(KernelVersion& version) {
    version = KernelVersion();
    if (!impl_->ensureInitialised()) return false;
    version = impl_->kernel();
    return true;
  }

  API& api() { return api_; }

 private:
  API api_;
  std::shared_ptr<OSInfoImpl> impl_;
};

}  // namespace internal

using OSInfo = internal::OSInfoProxy<WinOSVersionAPI>;

// Reads the identifier and the platform on a fresh proxy (nothing cached between calls).
// An unrecognised release is reported as 0 with false; platform "not determined" as 0.
bool queryOSVersion(int32_t& osVersion, int32_t& platform);
// The identifier of queryOSVersion, 0 when not determined or unrecognised.
int32_t getCurrentOSVersion();

// Kernel32's "ProductVersion" read from the system folder.
std::wstring readSystemKernelProductVersion();

}  // namespace Tessel
