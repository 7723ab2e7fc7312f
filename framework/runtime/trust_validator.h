// Decides whether a file is signed by the suite's maker before the framework loads it, creates
// a COM server from it or trusts a cabinet: first the system platform's validation library,
// then the built-in Authenticode check.
#pragma once

#include <windows.h>
#include <unknwn.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdint>
#include <string>

#include "base/unique_handle.h"
#include "runtime/checked_path.h"
#include "runtime/trusted_list.h"
#include "runtime/validation_control.h"

namespace Norvel {

constexpr uint32_t kBuiltInListVersion = 7;

// The class object of a validating COM server: IUnknown, then CreateInstance(interface id, out).
// (Declared here, not in one source file only: a compiler that sees every derived class of an
// interface may replace a call through it.)
struct IValidatingClassFactory : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(REFIID interfaceId, void** out) = 0;
};

// Win32 code: 0 when trusted, 87 for a null or empty path, 5 when refused (a file that cannot
// be opened with write and delete sharing refused counts as refused). The file is opened once
// and held, so every check below is made on that same file.
uint32_t validateFileTrust(const wchar_t* path);
// The same for a file the caller holds (runtime/checked_path.h): the checks that read the file
// read it through the handle, the validation library (which goes by name) is asked while the
// handle keeps the name on that file. 87 for a null or empty path or no handle.
uint32_t validateOpenFile(const HeldFile& file);

// Trust decisions kept for unchanged files, for a module that asks about the same files again
// and again (each protection status query checks the same provider, COM server and utility
// libraries). While at least one owner lives, a file a validator found trusted is not checked
// again by that validator while it is the same file: the same path (any case), the same file id
// on its volume, size, last-write time and change time, read through the handle held for the check
// (the caller still holds the file from the decision until it has used it), and the same trusted
// list (loaded or not, its version). A file replaced, rewritten or touched since its check is
// checked again; a refusal is never kept, nor the decision on a file written or changed less than
// 2 s before its check (a change within the same tick of the file system's clock could leave its
// times as they were). At most 64 decisions are kept (the oldest goes first); they all go when
// the last owner ends.
class KeptTrustDecisions {
 public:
  KeptTrustDecisions();
  ~KeptTrustDecisions();
  KeptTrustDecisions(const KeptTrustDecisions&) = delete;
  KeptTrustDecisions& operator=(const KeptTrustDecisions&) = delete;
  // The decisions kept now (every owner shares them).
  static size_t count();
};

// The trust decisions asked of the validators of this library since it was loaded, how many of
// them were answered from a kept decision, and the time the others took (microseconds of the
// performance counter): read by the protection query's timing record.
struct TrustCheckCounts {
  uint64_t checks = 0;
  uint64_t kept = 0;
  uint64_t checkMicroseconds = 0;
};
TrustCheckCounts trustCheckCounts();
// Win32 code: 0 when the file carries a valid code signature of one of the suite's trusted
// signers (the built-in signer check with the accepted signer lists, never the validation
// library), 87 for a null or empty path, 5 when it does not.
uint32_t verifyTrustedSigner(const wchar_t* path);
// The checked loader (runtime/checked_library.h): null with the validation code as last error
// when the file is refused.
HMODULE loadLibraryExValidated(const wchar_t* path, DWORD flags);
// Validates the file of the own process's module whose image holds `address`.
uint32_t validateCodeAddress(const void* address);
// Validated COM creation: the server HKLM registers for the class (InprocServer32, else
// LocalServer32, in the contexts asked for) passes the trust check before the class is asked
// for; an in-process server is loaded through the checked loader first, so COM uses that very
// file, and the class object must be its code (or COM's proxy of it). E_POINTER for no out
// pointer; REGDB_E_CLASSNOTREG when HKLM registers no server for the class;
// E_ACCESSDENIED when the server is refused, its registration names no full path, or the
// user's classes (HKCU) or a TreatAs redirect it; else the HRESULT of the failed step.
// With `validate` false, plain CoCreateInstance.
HRESULT createValidatedInstance(REFCLSID classId, IUnknown* outer, DWORD classContext, REFIID interfaceId, void** out,
                                bool validate);
// The same check; the outer unknown is not used.
HRESULT createInstanceViaValidatingFactory(REFCLSID classId, IUnknown* outer, DWORD classContext, REFIID interfaceId,
                                           void** out);

// The lists built into this build: accepted names, accepted roots, no refused serial.
const SignerLists& builtInSignerLists();

// The checks on a held file. The forms that take a path open and hold the file themselves.
bool checkSignatureWithLists(const HeldFile& file, uint32_t listVersion, const SignerLists& lists,
                             TrustedList& list = TrustedList::processList());
bool checkSignatureWithLists(const wchar_t* path, uint32_t listVersion, const SignerLists& lists,
                             TrustedList& list = TrustedList::processList());
bool checkSignatureWithTrustList(const HeldFile& file, uint32_t listVersion, const SignerLists& lists,
                                 TrustedList& list = TrustedList::processList());
bool checkSignatureWithTrustList(const wchar_t* path, uint32_t listVersion, const SignerLists& lists,
                                 TrustedList& list = TrustedList::processList());
// One signer of the file passes the name, serial, chain, root, policy and file-hash checks.
bool checkAuthenticode(const HeldFile& file, const SignerLists& lists);
bool checkAuthenticode(const wchar_t* path, const SignerLists& lists);

// Obtains a validation-control interface from the validation library `fileName`, loaded by full
// path from the platform's install folder or the executable's folder after its signer check.
uint32_t getValidationControlInterface(const wchar_t* fileName, const char* interfaceName, void** out);

class TrustValidator {
 public:
  // Reads the platform key (32-bit view of HKLM "Software\Quorva\Basalith") and binds the
  // validation control. The process uses `instance()`; tests may make their own.
  TrustValidator();
  ~TrustValidator() = default;  // the interface is never released
  static TrustValidator& instance();

  uint32_t validate(const wchar_t* path);
  uint32_t validate(const HeldFile& file);
  uint32_t coreVersion() const { return coreVersion_; }
  bool hasValidationControl() const { return control_ != nullptr; }

 private:
  // The check itself, without the kept decisions.
  uint32_t check(const HeldFile& file);

  uint32_t coreVersion_ = 0;
  IKzrValidationControl* control_ = nullptr;
};

namespace internal {
// "%lu.%lu" version text of the platform: major*100+minor when major >= 15 and minor >= 4, else 1504.
uint32_t coreVersionFromText(const wchar_t* text);
// A 15-byte DER UTCTime (tag, length, YYMMDDHHMMSSZ) as a file time; false when malformed.
bool parseUtcSigningTime(const BYTE* data, DWORD size, FILETIME* time);
// Serial number bytes (stored least significant first) as lower-case hex, most significant first.
std::wstring serialText(const CRYPT_INTEGER_BLOB& serial);
// WinVerifyTrust's hash check of a signed file, read through its handle (no UI, no revocation,
// no policy usage).
bool fileHashAccepted(const HeldFile& file);
// The embedded PKCS #7 signature of a held file, read through its handle by the subject
// interface package of its type (portable executables, cabinets, scripts): the signed message
// and its certificate store. False when the file carries none.
bool signedMessageOf(const HeldFile& file, UniqueCryptMsg* message, UniqueCertStore* store);
// The chain parameters of a signer's check: requested usage code signing (match type AND).
CERT_CHAIN_PARA codeSigningChainPara();
// WinVerifyTrust's generic Authenticode verdict on one subject (a file or a catalog member):
// no UI, no revocation check, nothing fetched from the network; the state it kept is released.
LONG genericVerify(WINTRUST_DATA& data);
// genericVerify of the file's own embedded signature, read through its held handle from the
// start (TRUST_E_NOSIGNATURE when the handle cannot be moved there); the handle is put back at
// the start afterwards.
LONG verifyEmbeddedSignature(const HeldFile& held);
// Moves a held file's handle back to the file's start, where each check that reads it begins.
bool rewindFile(HANDLE file);
}  // namespace internal

}  // namespace Norvel
