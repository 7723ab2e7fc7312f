#include "runtime/trusted_list.h"

#include <fdi.h>
#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <wincrypt.h>

#include <cstdlib>
#include <cwctype>

#include "base/file_replace.h"
#include "base/unique_handle.h"
#include "norvel_build_config.h"
#include "runtime/library_loaders.h"
#include "runtime/path_api.h"
#include "runtime/trust_api.h"
#include "runtime/trust_validator.h"

namespace Norvel {

const wchar_t kTrustedListAtom[] = L"67136527-5D6B-4AC9-865B-3E392E982420";

namespace {

constexpr DWORD kMaxListBytes = 1 << 20;  // a real list is a few kilobytes
constexpr int32_t kFirstInstallableVersion = 8;

class ExclusiveLock {
 public:
  explicit ExclusiveLock(SRWLOCK* lock) : lock_(lock) { AcquireSRWLockExclusive(lock_); }
  ~ExclusiveLock() { ReleaseSRWLockExclusive(lock_); }
 private:
  SRWLOCK* lock_;
};

class SharedLock {
 public:
  explicit SharedLock(SRWLOCK* lock) : lock_(lock) { AcquireSRWLockShared(lock_); }
  ~SharedLock() { ReleaseSRWLockShared(lock_); }
 private:
  SRWLOCK* lock_;
};

// A list file held for reading: opened with write and delete sharing refused (so the bytes read
// are the bytes whose signature is checked) and under a shared whole-file lock, which the
// framework's older copies in other processes take too.
class HeldListFile {
 public:
  explicit HeldListFile(const std::wstring& path) {
    PathAPI files;
    file_ = openHeldFile(path, files, nullptr);
    if (file_) {
      locked_ = LockFileEx(file_.get(), 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, &overlapped_) != 0;
    }
  }
  ~HeldListFile() {
    if (file_ && locked_) UnlockFileEx(file_.get(), 0, 0xFFFFFFFF, 0xFFFFFFFF, &overlapped_);
  }
  HeldListFile(const HeldListFile&) = delete;
  HeldListFile& operator=(const HeldListFile&) = delete;
  bool isOpen() const { return file_.valid(); }
  HANDLE handle() const { return file_.get(); }

 private:
  UniqueFileHandle file_;
  bool locked_ = false;
  OVERLAPPED overlapped_{};
};

// The whole content of a held file, from its start; false when it is larger than a list can be.
bool readAll(HANDLE file, std::string* bytes) {
  LARGE_INTEGER size{};
  LARGE_INTEGER zero{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart > kMaxListBytes ||
      !SetFilePointerEx(file, zero, nullptr, FILE_BEGIN)) {
    return false;
  }
  bytes->assign(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  bool ok = bytes->empty() ||
            (ReadFile(file, &(*bytes)[0], static_cast<DWORD>(bytes->size()), &read, nullptr) && read == bytes->size());
  SetFilePointerEx(file, zero, nullptr, FILE_BEGIN);
  return ok;
}

// Writes `bytes` as the file `target` through the one atomic replace (a reader sees the old file
// or the new one, whole). A target held open by a reader at that moment is tried again a few
// times; when it stays held, the new file is left to take its place at the next restart and
// false returned. On any other failure the target is untouched and false returned.
bool replaceWithBytes(const std::wstring& target, const std::string& bytes) {
  if (target.size() >= MAX_PATH) return false;
  wchar_t folder[MAX_PATH] = L"";
  wcscpy_s(folder, target.c_str());
  PathRemoveFileSpecW(folder);
  SHCreateDirectoryExW(nullptr, folder, nullptr);
  ReplaceOptions options;
  options.writeUnchanged = true;
  options.heldRetries = 20;
  options.replaceAtRestartWhenHeld = true;  // still held: the checked bytes take its place at the next restart
  return replaceFileContent(target, bytes, options).outcome == ReplaceOutcome::Written;
}

std::wstring trimBlanks(const std::wstring& text) {
  size_t first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) {
    return std::wstring();
  }
  size_t last = text.find_last_not_of(L" \t");
  return text.substr(first, last - first + 1);
}

bool isComment(const std::wstring& line) {
  return line.compare(0, 2, L"/*") == 0 || line.compare(0, 2, L"//") == 0 || line.compare(0, 2, L"*/") == 0;
}

bool parseUnsignedDecimal(const std::wstring& text, uint32_t* value) {
  if (text.empty() || text.size() > 10) {
    return false;
  }
  uint64_t result = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') {
      return false;
    }
    result = result * 10 + static_cast<uint64_t>(c - L'0');
  }
  if (result > 0xFFFFFFFFull) {
    return false;
  }
  *value = static_cast<uint32_t>(result);
  return true;
}

int hexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

}  // namespace

bool parseHexBytes(const std::wstring& text, std::vector<uint8_t>* bytes) {
  bytes->clear();
  if (text.empty() || text.size() % 2 != 0) {
    return true;
  }
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = hexDigit(text[i]);
    int low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) {
      bytes->clear();
      return false;
    }
    bytes->push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

namespace internal {

bool parseTrustedListText(const std::string& text, std::map<std::wstring, std::vector<std::wstring>>* sections) {
  std::wstring current;
  bool haveSection = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    std::wstring line;
    line.reserve(end - start);
    for (size_t i = start; i < end; ++i) {
      line.push_back(static_cast<wchar_t>(static_cast<unsigned char>(text[i])));  // one byte, one character
    }
    if (!line.empty() && line.back() == L'\r') {
      line.pop_back();
    }
    start = end + 1;
    line = trimBlanks(line);
    if (line.empty() || isComment(line)) {
      continue;
    }
    if (line.size() >= 2 && line.front() == L'[' && line.back() == L']') {
      std::wstring name = trimBlanks(line.substr(1, line.size() - 2));
      if (name.empty()) {
        return false;
      }
      current = name;
      haveSection = true;
      continue;
    }
    if (haveSection) {
      (*sections)[current].push_back(line);
    }
  }
  return true;
}

}  // namespace internal

TrustedList::TrustedList(std::wstring path, SignatureCheck check) : path_(std::move(path)), check_(std::move(check)) {}

TrustedList::~TrustedList() {
  ExclusiveLock guard(&lock_);
  clearLocked();
}

TrustedList& TrustedList::processList() {
  static TrustedList list(defaultPath());
  return list;
}

std::wstring TrustedList::defaultPath() {
  wchar_t root[MAX_PATH + 1] = L"";
  UINT length = GetWindowsDirectoryW(root, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return std::wstring();
  }
  PathStripToRootW(root);
  wchar_t path[MAX_PATH] = L"";
  wcscpy_s(path, root);
  if (!PathAppendW(path, L"Program Files\\Common Files\\Quorva\\Platform\\Core\\trusted.js")) {
    return std::wstring();
  }
  return path;
}

void TrustedList::setSignatureCheck(SignatureCheck check) {
  ExclusiveLock guard(&lock_);
  check_ = std::move(check);
}

bool TrustedList::isLoaded() {
  SharedLock guard(&lock_);
  return loaded_;
}

int32_t TrustedList::version() {
  SharedLock guard(&lock_);
  return version_;
}

bool TrustedList::load() {
  ExclusiveLock guard(&lock_);
  return loadLocked();
}

bool TrustedList::reload() {
  ExclusiveLock guard(&lock_);
  clearLocked();
  return loadLocked();
}

void TrustedList::clear() {
  ExclusiveLock guard(&lock_);
  clearLocked();
}

bool TrustedList::withLists(const std::function<bool(const SignerLists&)>& use) {
  SharedLock guard(&lock_);
  if (!loaded_) {
    return false;
  }
  std::vector<std::wstring>* names = hasNames_ ? &sections_[L"ORG"] : nullptr;
  std::vector<std::wstring>* serials = hasSerials_ ? &sections_[L"SER"] : nullptr;
  SignerLists lists{names, hasRoots_ ? &roots_ : nullptr, serials};
  return use(lists);
}

bool TrustedList::loadLocked() {
  if (loaded_) {
    return true;
  }
  if (path_.empty() || !PathFileExistsW(path_.c_str())) {
    return false;
  }
  std::string text;
  {
    HeldListFile file(path_);
    if (!file.isOpen() || !readAll(file.handle(), &text)) {
      return false;
    }
    HeldFile held{path_.c_str(), file.handle()};
    bool signedOk = check_ ? check_(held) : checkListSignature(held, listSignerThumbprint());
    if (!signedOk) {
      return false;
    }
  }
  sections_.clear();
  if (!internal::parseTrustedListText(text, &sections_)) {
    sections_.clear();
    return false;
  }
  loaded_ = convertLocked();
  if (!loaded_) {
    clearLocked();
  }
  return loaded_;
}

bool TrustedList::convertLocked() {
  auto ver = sections_.find(L"VER");
  uint32_t version = 0;
  if (ver == sections_.end() || ver->second.size() != 1 || !parseUnsignedDecimal(ver->second[0], &version)) {
    return false;
  }
  version_ = static_cast<int32_t>(version);
  auto org = sections_.find(L"ORG");
  hasNames_ = org != sections_.end() && !org->second.empty();
  auto ser = sections_.find(L"SER");
  hasSerials_ = ser != sections_.end() && !ser->second.empty();
  roots_.clear();
  auto sha = sections_.find(L"SHA");
  hasRoots_ = sha != sections_.end() && !sha->second.empty();
  if (hasRoots_) {
    for (const std::wstring& value : sha->second) {
      std::vector<uint8_t> bytes;
      if (!parseHexBytes(value, &bytes)) {
        return false;
      }
      roots_.push_back(std::move(bytes));
    }
  }
  return true;
}

void TrustedList::clearLocked() {
  roots_.clear();
  sections_.clear();
  hasNames_ = hasRoots_ = hasSerials_ = false;
  version_ = 0;
  loaded_ = false;
}

bool TrustedList::installBytes(const std::string& bytes, int32_t version) {
  ExclusiveLock guard(&lock_);
  // The installed list as it is now (another process may have installed a newer one): a
  // candidate must be newer than that one. An installed file that does not load (damaged)
  // stands in the way of no valid list.
  clearLocked();
  if (loadLocked() && version_ >= version) {
    return false;
  }
  if (!replaceWithBytes(path_, bytes)) {
    return false;
  }
  GlobalAddAtomW(kTrustedListAtom);
  clearLocked();
  return loadLocked();
}

const std::vector<uint8_t>& listSignerThumbprint() {
  static const std::vector<uint8_t> thumbprint = [] {
    std::vector<uint8_t> bytes;
    parseHexBytes(NORVEL_LIST_SIGNER_SHA1, &bytes);
    return bytes;
  }();
  return thumbprint;
}

bool checkListSignature(const wchar_t* path) { return checkListSignature(path, listSignerThumbprint()); }

bool checkListSignature(const wchar_t* path, const std::vector<uint8_t>& thumbprint) {
  if (!path || !*path) {
    return false;
  }
  PathAPI files;
  UniqueFileHandle held = openHeldFile(path, files, nullptr);
  return held && checkListSignature(HeldFile{path, held.get()}, thumbprint);
}

bool checkListSignature(const HeldFile& file, const std::vector<uint8_t>& thumbprint) {
  if (!file.path || !*file.path) {
    return false;
  }
  Norvel::UniqueCertStore store;
  Norvel::UniqueCryptMsg message;
  if (!internal::signedMessageOf(file, &message, &store)) {
    return false;
  }
  bool ok = false;
  DWORD count = 0;
  DWORD size = sizeof(count);
  if (CryptMsgGetParam(message.get(), CMSG_SIGNER_COUNT_PARAM, 0, &count, &size) && count == 1) {
    size = 0;
    CryptMsgGetParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size);
    std::vector<BYTE> buffer(size);
    if (size && CryptMsgGetParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) {
      auto* signer = reinterpret_cast<CMSG_SIGNER_INFO*>(buffer.data());
      CERT_INFO id{};
      id.Issuer = signer->Issuer;
      id.SerialNumber = signer->SerialNumber;
      Norvel::UniqueCertContext cert(
          CertGetSubjectCertificateFromStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &id));
      if (cert) {
        BYTE hash[20];
        DWORD hashSize = sizeof(hash);
        ok = CertGetCertificateContextProperty(cert.get(), CERT_SHA1_HASH_PROP_ID, hash, &hashSize) &&
             hashSize == 20 && thumbprint.size() == 20 && memcmp(hash, thumbprint.data(), 20) == 0;
      }
    }
  }
  message.reset();
  store.reset();
  if (!ok) {
    return false;
  }
  return internal::fileHashAccepted(file);
}

namespace {
// The version a list text gives; false when it is no list that would load.
bool versionOfText(const std::string& text, int32_t* version) {
  std::map<std::wstring, std::vector<std::wstring>> sections;
  if (!internal::parseTrustedListText(text, &sections)) return false;
  auto ver = sections.find(L"VER");
  uint32_t value = 0;
  if (ver == sections.end() || ver->second.size() != 1 || !parseUnsignedDecimal(ver->second[0], &value)) return false;
  // The rest of the list must convert too, as it will when it is loaded.
  auto sha = sections.find(L"SHA");
  if (sha != sections.end()) {
    for (const std::wstring& root : sha->second) {
      std::vector<uint8_t> bytes;
      if (!parseHexBytes(root, &bytes)) return false;
    }
  }
  *version = static_cast<int32_t>(value);
  return true;
}
}  // namespace

bool installListFromFile(const std::wstring& candidate, TrustedList& target) {
  // Read once from the held candidate; its signature is checked on that open file, and these
  // bytes, not the file again, are what is installed.
  std::string bytes;
  {
    HeldListFile file(candidate);
    if (!file.isOpen() || !readAll(file.handle(), &bytes)) {
      return false;
    }
    HeldFile held{candidate.c_str(), file.handle()};
    TrustedList::SignatureCheck check = target.signatureCheck();
    if (!(check ? check(held) : checkListSignature(held, listSignerThumbprint()))) {
      return false;
    }
  }
  int32_t newVersion = 0;
  if (!versionOfText(bytes, &newVersion) || newVersion < kFirstInstallableVersion) {
    return false;
  }
  return target.installBytes(bytes, newVersion);
}

// ---- cabinet extraction ----

namespace {

// FDI reads the cabinet through a duplicate of the caller's held handle and writes "trusted.js"
// into a new file of a folder of our own; every FDI file handle is a Win32 handle.
struct CabinetContext {
  HANDLE cabinet = INVALID_HANDLE_VALUE;  // the held cabinet
  std::wstring folder;                    // the folder made for this extraction
  std::wstring extracted;                 // the file made there, once made
  bool done = false;                      // the file was written and closed
  HANDLE output = INVALID_HANDLE_VALUE;   // the file being written
  DWORD written = 0;
};

thread_local CabinetContext* t_cabinet = nullptr;

INT_PTR asFdi(HANDLE handle) { return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<INT_PTR>(handle); }
HANDLE fromFdi(INT_PTR handle) { return reinterpret_cast<HANDLE>(handle); }

FNALLOC(cabAlloc) { return malloc(cb); }
FNFREE(cabFree) { free(pv); }
// Only the cabinet itself is ever opened by FDI (no set of cabinets): a duplicate of the held
// handle, whatever name it is asked for.
FNOPEN(cabOpen) {
  (void)pszFile;
  (void)oflag;
  (void)pmode;
  CabinetContext* context = t_cabinet;
  HANDLE duplicate = INVALID_HANDLE_VALUE;
  if (!context || !DuplicateHandle(GetCurrentProcess(), context->cabinet, GetCurrentProcess(), &duplicate, 0, FALSE,
                                   DUPLICATE_SAME_ACCESS)) {
    return -1;
  }
  return asFdi(duplicate);
}
FNREAD(cabRead) {
  DWORD read = 0;
  return ReadFile(fromFdi(hf), pv, cb, &read, nullptr) ? read : static_cast<UINT>(-1);
}
FNWRITE(cabWrite) {
  CabinetContext* context = t_cabinet;
  if (!context || fromFdi(hf) != context->output || context->written + cb > kMaxListBytes) return static_cast<UINT>(-1);
  DWORD written = 0;
  if (!WriteFile(fromFdi(hf), pv, cb, &written, nullptr)) return static_cast<UINT>(-1);
  context->written += written;
  return written;
}
FNCLOSE(cabClose) {
  CabinetContext* context = t_cabinet;
  if (context && fromFdi(hf) == context->output) context->output = INVALID_HANDLE_VALUE;  // closed once
  return CloseHandle(fromFdi(hf)) ? 0 : -1;
}
FNSEEK(cabSeek) {
  LARGE_INTEGER distance{};
  distance.QuadPart = dist;
  LARGE_INTEGER position{};
  DWORD method = seektype == SEEK_CUR ? FILE_CURRENT : seektype == SEEK_END ? FILE_END : FILE_BEGIN;
  return SetFilePointerEx(fromFdi(hf), distance, &position, method) ? static_cast<long>(position.QuadPart) : -1;
}

FNFDINOTIFY(cabNotify) {
  CabinetContext* context = t_cabinet;
  if (!context) return -1;
  switch (fdint) {
    case fdintCOPY_FILE: {
      if (!pfdin->psz1 || _stricmp(pfdin->psz1, "trusted.js") != 0 || !context->extracted.empty()) {
        return 0;  // skipped
      }
      if (pfdin->cb < 0 || static_cast<DWORD>(pfdin->cb) > kMaxListBytes) return -1;
      context->extracted = context->folder + L"\\trusted.js";
      // Exclusive creation: a file that is already there is never written into.
      HANDLE file = CreateFileW(context->extracted.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        context->extracted.clear();
        return -1;
      }
      context->output = file;
      return asFdi(file);
    }
    case fdintCLOSE_FILE_INFO: {
      bool closed = CloseHandle(fromFdi(pfdin->hf)) != 0;
      context->done = closed && fromFdi(pfdin->hf) == context->output;
      context->output = INVALID_HANDLE_VALUE;
      return TRUE;
    }
    default:
      return 0;
  }
}

// A new folder below the temporary folder, with a name no one can foresee, whose access list
// (not inherited) lets only the system, the administrators and its owner in. Empty when none
// could be made.
std::wstring makePrivateFolder() {
  wchar_t temp[MAX_PATH + 1] = L"";
  DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0 || length > MAX_PATH) return std::wstring();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;OW)",
                                                            SDDL_REVISION_1, &descriptor, nullptr)) {
    return std::wstring();
  }
  UniqueLocalMem<void> owned(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  for (int attempt = 0; attempt < 8; ++attempt) {
    GUID id{};
    wchar_t text[40] = L"";
    if (FAILED(CoCreateGuid(&id)) || StringFromGUID2(id, text, 40) == 0) return std::wstring();
    std::wstring folder = std::wstring(temp) + L"qvtl" + text;
    if (folder.size() + 12 >= MAX_PATH) return std::wstring();
    if (CreateDirectoryW(folder.c_str(), &attributes)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::wstring();
  }
  return std::wstring();
}

}  // namespace

bool installListFromCabinet(const HeldFile& cabinet, TrustedList& target) {
  if (!cabinet.path || !*cabinet.path || cabinet.handle == INVALID_HANDLE_VALUE) {
    return false;
  }
  Norvel::UniqueModule library(loadSystemLibrary(L"cabinet.dll", 0));
  if (!library) {
    return false;
  }
  using CreateFn = HFDI(DIAMONDAPI*)(PFNALLOC, PFNFREE, PFNOPEN, PFNREAD, PFNWRITE, PFNCLOSE, PFNSEEK, int, PERF);
  using CopyFn = BOOL(DIAMONDAPI*)(HFDI, char*, char*, int, PFNFDINOTIFY, PFNFDIDECRYPT, void*);
  using DestroyFn = BOOL(DIAMONDAPI*)(HFDI);
  auto create = reinterpret_cast<CreateFn>(GetProcAddress(library.get(), "FDICreate"));
  auto copy = reinterpret_cast<CopyFn>(GetProcAddress(library.get(), "FDICopy"));
  auto destroy = reinterpret_cast<DestroyFn>(GetProcAddress(library.get(), "FDIDestroy"));
  if (!create || !copy || !destroy) {
    return false;
  }
  CabinetContext context;
  context.cabinet = cabinet.handle;
  context.folder = makePrivateFolder();
  if (context.folder.empty()) {
    return false;
  }
  ERF error{};
  HFDI fdi = create(cabAlloc, cabFree, cabOpen, cabRead, cabWrite, cabClose, cabSeek, cpuUNKNOWN, &error);
  if (fdi) {
    // The names only steer FDI: the open function reads the held cabinet whatever they say.
    char name[] = "cabinet.cab";
    char folder[] = "";
    t_cabinet = &context;
    LARGE_INTEGER zero{};
    SetFilePointerEx(cabinet.handle, zero, nullptr, FILE_BEGIN);
    copy(fdi, name, folder, 0, cabNotify, nullptr, &context);
    SetFilePointerEx(cabinet.handle, zero, nullptr, FILE_BEGIN);
    t_cabinet = nullptr;
    destroy(fdi);
  }
  if (context.output != INVALID_HANDLE_VALUE) CloseHandle(context.output);
  bool installed = context.done && !context.extracted.empty() && installListFromFile(context.extracted, target);
  if (!context.extracted.empty()) {
    SetFileAttributesW(context.extracted.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(context.extracted.c_str());
  }
  RemoveDirectoryW(context.folder.c_str());
  return installed;
}

bool installListFromCabinet(const std::wstring& cabinet, TrustedList& target) {
  PathAPI files;
  UniqueFileHandle held = openHeldFile(cabinet, files, nullptr);
  return held && installListFromCabinet(HeldFile{cabinet.c_str(), held.get()}, target);
}

}  // namespace Norvel
