// The signed trusted list "trusted.js": newer accepted signer names, accepted root
// thumbprints and refused serial numbers than those built into the signature check.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/checked_path.h"

namespace Norvel {

// The lists the signature check applies. A null list means: any name, any root, no refused
// serial. A root entry shorter than 20 bytes matches no certificate.
struct SignerLists {
  const std::vector<std::wstring>* names = nullptr;
  const std::vector<std::vector<uint8_t>>* roots = nullptr;
  const std::vector<std::wstring>* serials = nullptr;
};

// Name of the global atom that tells every process a newer list was installed.
extern const wchar_t kTrustedListAtom[];

class TrustedList {
 public:
  // Decides whether a list file, held open, carries the list signer's signature (default:
  // checkListSignature with the configured list signer thumbprint).
  using SignatureCheck = std::function<bool(const HeldFile& file)>;

  explicit TrustedList(std::wstring path, SignatureCheck check = {});
  ~TrustedList();
  TrustedList(const TrustedList&) = delete;
  TrustedList& operator=(const TrustedList&) = delete;

  // The process-wide list at `defaultPath()`.
  static TrustedList& processList();
  static std::wstring defaultPath();

  bool isLoaded();
  bool load();
  bool reload();
  void clear();
  int32_t version();
  const std::wstring& path() const { return path_; }
  SignatureCheck signatureCheck() const { return check_; }
  // Test seam: replaces the signature rule (an empty one restores the default).
  void setSignatureCheck(SignatureCheck check);

  // Runs `use` with the loaded lists under the shared lock; false when nothing is loaded.
  bool withLists(const std::function<bool(const SignerLists&)>& use);

  // Installs `bytes`, a list of version `version` whose signature was checked, as the list file
  // and loads it again: refused (false, the installed list kept) unless `version` is newer than
  // the version of the list file installed now, read again for this. Used by installListFromFile.
  bool installBytes(const std::string& bytes, int32_t version);

 private:
  bool loadLocked();
  void clearLocked();
  bool convertLocked();

  SRWLOCK lock_ = SRWLOCK_INIT;
  std::wstring path_;
  SignatureCheck check_;
  int32_t version_ = 0;
  bool loaded_ = false;
  bool hasNames_ = false, hasRoots_ = false, hasSerials_ = false;
  std::vector<std::vector<uint8_t>> roots_;
  std::map<std::wstring, std::vector<std::wstring>> sections_;
};

namespace internal {
// Parses list text into sections (file order). False when a section name is empty.
bool parseTrustedListText(const std::string& text, std::map<std::wstring, std::vector<std::wstring>>* sections);
}  // namespace internal

// The list signer thumbprint configured into this build (20 bytes).
const std::vector<uint8_t>& listSignerThumbprint();

// Exactly one signer whose certificate has `thumbprint` as SHA-1 hash, and a file hash that
// WinVerifyTrust accepts, both read through the held file. The path forms hold the file
// themselves.
bool checkListSignature(const HeldFile& file, const std::vector<uint8_t>& thumbprint);
bool checkListSignature(const wchar_t* path, const std::vector<uint8_t>& thumbprint);
bool checkListSignature(const wchar_t* path);

// Installs the list `candidate` into `target` when its signature holds and its version is 8 or
// higher and newer than the installed list's: the candidate is opened once (write and delete
// sharing refused) and read once; its signature is checked on that open file and the very bytes
// read are written as the new list file (a temporary file in the list's folder, flushed, then
// moved over the list file). Adds the global atom on success.
bool installListFromFile(const std::wstring& candidate, TrustedList& target = TrustedList::processList());
// Extracts "trusted.js" from a cabinet into a new folder of this process's own (open to the
// system, the administrators and its owner only; the file made with exclusive creation), then
// installs it with installListFromFile; the folder is removed again. The held form reads the
// cabinet through the caller's handle.
bool installListFromCabinet(const HeldFile& cabinet, TrustedList& target = TrustedList::processList());
bool installListFromCabinet(const std::wstring& cabinet, TrustedList& target = TrustedList::processList());

// Reads hex text into bytes: false for a pair that is no hex number; an empty or odd-length
// text gives no bytes.
bool parseHexBytes(const std::wstring& text, std::vector<uint8_t>* bytes);

}  // namespace Norvel
