// One owner family for the handles of the platform: a unique owner over a close function and
// an invalid value, with an alias per kind of handle. The close function never changes the
// caller's last error.
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <winsvc.h>
#include <objbase.h>

#include <cstdio>
#include <type_traits>
#include <utility>

namespace Norvel {

// Traits: `type`, `invalid()` and `close(type)`; `closed(result)` where an owner reports a
// failed close through close().
template <typename Traits>
class UniqueResource {
 public:
  using value_type = typename Traits::type;

  UniqueResource() noexcept = default;
  explicit UniqueResource(value_type value) noexcept : value_(value) {}
  UniqueResource(UniqueResource&& other) noexcept
      : value_(other.value_), closeFailed_(other.closeFailed_), failure_(other.failure_) {
    other.value_ = Traits::invalid();
    other.closeFailed_ = false;
  }
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = other.value_;
      closeFailed_ = other.closeFailed_;
      failure_ = other.failure_;
      other.value_ = Traits::invalid();
      other.closeFailed_ = false;
    }
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  ~UniqueResource() { reset(); }

  value_type get() const noexcept { return value_; }
  // For out parameters: what was held is closed first, so it never leaks.
  value_type* put() noexcept {
    reset();
    return &value_;
  }
  value_type release() noexcept {
    value_type value = value_;
    value_ = Traits::invalid();
    closeFailed_ = false;
    return value;
  }
  // Closes what is held and holds `value`. A value whose close() failed is only given up: the
  // failed close may have released it already, and the number may now name another owner's
  // handle.
  void reset(value_type value = Traits::invalid()) noexcept {
    value_type old = value_;
    const bool closeFailed = closeFailed_;
    value_ = value;
    closeFailed_ = false;
    if (old != Traits::invalid() && !closeFailed) {
      const DWORD error = GetLastError();
      Traits::close(old);
      SetLastError(error);
    }
  }
  // For owners that report a failed close: closes what is held now and returns the close
  // function's own result, with the last error it left. When Traits::closed(result) says the
  // close failed, the value stays held (get() and valid() still show it) but is marked closed
  // with an error: a later close() returns the same result without calling the close function
  // again, and reset() or the destructor give it up without a second close. Only while valid().
  auto close() noexcept {
    if (closeFailed_) return failure_;
    auto result = Traits::close(value_);
    if (Traits::closed(result)) {
      value_ = Traits::invalid();
    } else {
      closeFailed_ = true;
      failure_ = result;
    }
    return result;
  }
  // True after a close() that failed, while the value is still held.
  bool closeFailed() const noexcept { return closeFailed_; }
  bool valid() const noexcept { return value_ != Traits::invalid(); }
  explicit operator bool() const noexcept { return valid(); }

 private:
  using close_result = decltype(Traits::close(std::declval<value_type>()));
  using stored_result = std::conditional_t<std::is_void_v<close_result>, bool, close_result>;

  value_type value_ = Traits::invalid();
  bool closeFailed_ = false;
  stored_result failure_{};
};

// Traits for a close function and an invalid value that a template argument can carry.
template <typename T, auto Close, T Invalid = T{}>
struct CloseTraits {
  using type = T;
  static constexpr T invalid() noexcept { return Invalid; }
  static auto close(T value) noexcept { return Close(value); }
};

namespace handle_close {
inline void certStore(HCERTSTORE store) noexcept { CertCloseStore(store, 0); }
inline void certContext(PCCERT_CONTEXT cert) noexcept { CertFreeCertificateContext(cert); }
inline void certChain(PCCERT_CHAIN_CONTEXT chain) noexcept { CertFreeCertificateChain(chain); }
inline void coTaskMem(void* memory) noexcept { CoTaskMemFree(memory); }
inline void localMem(void* memory) noexcept { LocalFree(memory); }
// InternetCloseHandle, out of line: <wininet.h> and <winhttp.h> cannot meet in one file.
BOOL internet(void* handle) noexcept;
}  // namespace handle_close

// Kernel handles whose "none" is null (events, mutexes, processes, threads, tokens).
struct HandleTraits {
  using type = HANDLE;
  static constexpr type invalid() noexcept { return nullptr; }
  static BOOL close(type value) noexcept { return ::CloseHandle(value); }
  static bool closed(BOOL result) noexcept { return result != FALSE; }
};
using UniqueHandle = UniqueResource<HandleTraits>;

// Kernel handles whose "none" is INVALID_HANDLE_VALUE (CreateFile, snapshots).
struct FileHandleTraits {
  using type = HANDLE;
  static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static BOOL close(type value) noexcept { return ::CloseHandle(value); }
  static bool closed(BOOL result) noexcept { return result != FALSE; }
};
using UniqueFileHandle = UniqueResource<FileHandleTraits>;

struct FindHandleTraits {
  using type = HANDLE;
  static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static BOOL close(type value) noexcept { return ::FindClose(value); }
};
using UniqueFindHandle = UniqueResource<FindHandleTraits>;

// An opened registry key (never a predefined root key).
struct HKeyTraits {
  using type = HKEY;
  static constexpr type invalid() noexcept { return nullptr; }
  static LSTATUS close(type value) noexcept { return ::RegCloseKey(value); }
  static bool closed(LSTATUS result) noexcept { return result == ERROR_SUCCESS; }
};
using UniqueHKey = UniqueResource<HKeyTraits>;
// A loaded library.
using UniqueModule = UniqueResource<CloseTraits<HMODULE, &::FreeLibrary>>;
// WinINet handles. WinHTTP handles have an alias of their own (services/winhttp_api.h): never
// close one kind with the other's function.
using UniqueInternet = UniqueResource<CloseTraits<void*, &handle_close::internet>>;
// Certificate stores, certificates, chains and cryptographic messages.
using UniqueCertStore = UniqueResource<CloseTraits<HCERTSTORE, &handle_close::certStore>>;
using UniqueCertContext = UniqueResource<CloseTraits<PCCERT_CONTEXT, &handle_close::certContext>>;
using UniqueCertChain = UniqueResource<CloseTraits<PCCERT_CHAIN_CONTEXT, &handle_close::certChain>>;
using UniqueCryptMsg = UniqueResource<CloseTraits<HCRYPTMSG, &::CryptMsgClose>>;
// A C run-time stream (fopen, _wfsopen).
using UniqueStdioFile = UniqueResource<CloseTraits<FILE*, &::fclose>>;
// Service control manager handles.
using UniqueServiceHandle = UniqueResource<CloseTraits<SC_HANDLE, &::CloseServiceHandle>>;
// Memory the callee allocated with CoTaskMemAlloc or LocalAlloc.
template <typename T>
using UniqueCoTaskMem = UniqueResource<CloseTraits<T*, &handle_close::coTaskMem>>;
template <typename T>
using UniqueLocalMem = UniqueResource<CloseTraits<T*, &handle_close::localMem>>;

}  // namespace Norvel
