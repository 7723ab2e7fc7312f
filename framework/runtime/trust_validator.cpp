#include "runtime/trust_validator.h"

#include <psapi.h>
#include <shlwapi.h>
#include <mssip.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <memory>
#include <mutex>
#include <vector>

#include "base/com_owners.h"
#include "base/file_api.h"
#include "base/unique_handle.h"
#include "base/wide_format.h"
#include "norvel_build_config.h"
#include "runtime/checked_library.h"
#include "runtime/file_utils.h"
#include "runtime/trust_api.h"

namespace Norvel {

namespace {

constexpr wchar_t kPlatformKey[] = L"Software\\Quorva\\Basalith";
constexpr REGSAM kPlatformAccess = KEY_READ | KEY_WOW64_32KEY;
constexpr char kCodeSigningUsage[] = "1.3.6.1.5.5.7.3.3";
constexpr char kCounterSignatureOid[] = "1.2.840.113549.1.9.6";
constexpr char kRfc3161TimestampOid[] = "1.3.6.1.4.1.311.3.3.1";
constexpr char kSigningTimeOid[] = "1.2.840.113549.1.9.5";
constexpr char kNestedSignatureOid[] = "1.3.6.1.4.1.311.2.4.1";
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// An Authenticode signature is a few kilobytes; a certificate table of more is not ours.
constexpr DWORD kMaxSignatureBytes = 1 << 20;

using Norvel::UniqueCertChain;
using Norvel::UniqueCertContext;
using Norvel::UniqueCertStore;
using Norvel::UniqueCryptMsg;

using internal::rewindFile;

bool messageParam(HCRYPTMSG message, DWORD type, DWORD index, std::vector<BYTE>* out) {
  DWORD size = 0;
  if (!CryptMsgGetParam(message, type, index, nullptr, &size) || size == 0) {
    return false;
  }
  out->resize(size);
  return CryptMsgGetParam(message, type, index, out->data(), &size) != 0;
}

const CRYPT_ATTR_BLOB* firstValue(const CRYPT_ATTRIBUTE& attribute) {
  for (DWORD i = 0; i < attribute.cValue; ++i) {
    if (attribute.rgValue[i].cbData) {
      return &attribute.rgValue[i];
    }
  }
  return nullptr;
}

UniqueCryptMsg decodeMessage(const BYTE* data, DWORD size) {
  UniqueCryptMsg message(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
  if (!message || !CryptMsgUpdate(message.get(), data, size, TRUE)) {
    return {};
  }
  return message;
}

// Verifies signer `index` of `message` with its certificate from `store`.
UniqueCertContext verifySigner(HCRYPTMSG message, HCERTSTORE store, DWORD index, const CMSG_SIGNER_INFO& signer) {
  CERT_INFO id{};
  id.Issuer = signer.Issuer;
  id.SerialNumber = signer.SerialNumber;
  UniqueCertContext cert(CertGetSubjectCertificateFromStore(store, kEncoding, &id));
  if (!cert) {
    return {};
  }
  CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para{};
  para.cbSize = sizeof(para);
  para.dwSignerIndex = index;
  para.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
  para.pvSigner = const_cast<CERT_CONTEXT*>(cert.get());
  if (!CryptMsgControl(message, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para)) {
    return {};
  }
  return cert;
}

// Minimal DER reading for the time-stamp token's message imprint.
struct Der {
  const BYTE* p;
  const BYTE* end;
  bool next(BYTE* tag, const BYTE** content, size_t* length) {
    if (end - p < 2) return false;
    *tag = p[0];
    size_t len = p[1];
    const BYTE* q = p + 2;
    if (len & 0x80) {
      size_t bytes = len & 0x7f;
      if (bytes == 0 || bytes > 4 || static_cast<size_t>(end - q) < bytes) return false;
      len = 0;
      for (size_t i = 0; i < bytes; ++i) len = (len << 8) | *q++;
    }
    if (static_cast<size_t>(end - q) < len) return false;
    *content = q;
    *length = len;
    p = q + len;
    return true;
  }
};

// TSTInfo ::= SEQUENCE { version, policy, messageImprint SEQUENCE { AlgorithmIdentifier, OCTET STRING }, ... }
bool readMessageImprint(const std::vector<BYTE>& tstInfo, std::string* algorithm, std::vector<BYTE>* digest) {
  Der outer{tstInfo.data(), tstInfo.data() + tstInfo.size()};
  BYTE tag;
  const BYTE* content;
  size_t length;
  if (!outer.next(&tag, &content, &length)) return false;
  if (tag == 0x04) {  // some providers hand out the content still wrapped in its OCTET STRING
    outer = Der{content, content + length};
    if (!outer.next(&tag, &content, &length)) return false;
  }
  if (tag != 0x30) return false;
  Der fields{content, content + length};
  if (!fields.next(&tag, &content, &length) || tag != 0x02) return false;  // version
  if (!fields.next(&tag, &content, &length) || tag != 0x06) return false;  // policy
  if (!fields.next(&tag, &content, &length) || tag != 0x30) return false;  // messageImprint
  Der imprint{content, content + length};
  if (!imprint.next(&tag, &content, &length) || tag != 0x30) return false;
  Der algorithmId{content, content + length};
  if (!algorithmId.next(&tag, &content, &length) || tag != 0x06) return false;
  std::vector<BYTE> oid(content - 2, content + length);
  if (!imprint.next(&tag, &content, &length) || tag != 0x04) return false;
  digest->assign(content, content + length);
  static const BYTE sha1[] = {0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a};
  static const BYTE sha256[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
  if (oid.size() == sizeof(sha1) && memcmp(oid.data(), sha1, sizeof(sha1)) == 0) {
    *algorithm = "SHA1";
  } else if (oid.size() == sizeof(sha256) && memcmp(oid.data(), sha256, sizeof(sha256)) == 0) {
    *algorithm = "SHA256";
  } else {
    return false;
  }
  return true;
}

bool hashBytes(const std::string& algorithm, const BYTE* data, DWORD size, std::vector<BYTE>* out) {
  ALG_ID id = algorithm == "SHA1" ? CALG_SHA1 : CALG_SHA_256;
  DWORD hashSize = 64;
  out->resize(hashSize);
  if (!CryptHashCertificate(0, id, 0, data, size, out->data(), &hashSize)) {
    return false;
  }
  out->resize(hashSize);
  return true;
}

// The time-stamp signer of `signer`, only when the time-stamp's signature verifies over this
// signature. Returns false for a time-stamp that cannot be decoded; `timeSigner` stays empty when
// there is no usable time-stamp.
bool timestampSigner(HCRYPTMSG message, HCERTSTORE fileStore, DWORD index, const CMSG_SIGNER_INFO& signer,
                     std::vector<BYTE>* timeSigner) {
  timeSigner->clear();
  std::vector<BYTE> unauth;
  if (!messageParam(message, CMSG_SIGNER_UNAUTH_ATTR_PARAM, index, &unauth)) {
    return true;  // no unauthenticated attributes: no time-stamp
  }
  const auto* attributes = reinterpret_cast<const CRYPT_ATTRIBUTES*>(unauth.data());
  for (DWORD i = 0; i < attributes->cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attribute = attributes->rgAttr[i];
    if (!attribute.pszObjId) continue;
    bool pkcs9 = strcmp(attribute.pszObjId, kCounterSignatureOid) == 0;
    bool rfc3161 = strcmp(attribute.pszObjId, kRfc3161TimestampOid) == 0;
    if (!pkcs9 && !rfc3161) continue;
    const CRYPT_ATTR_BLOB* value = firstValue(attribute);
    if (!value) return false;
    if (pkcs9) {
      DWORD size = 0;
      if (!CryptDecodeObject(kEncoding, PKCS7_SIGNER_INFO, value->pbData, value->cbData, 0, nullptr, &size)) {
        return false;
      }
      std::vector<BYTE> decoded(size);
      if (!CryptDecodeObject(kEncoding, PKCS7_SIGNER_INFO, value->pbData, value->cbData, 0, decoded.data(), &size)) {
        return false;
      }
      const auto* counter = reinterpret_cast<const CMSG_SIGNER_INFO*>(decoded.data());
      std::vector<BYTE> encodedSigner;
      CERT_INFO id{};
      id.Issuer = counter->Issuer;
      id.SerialNumber = counter->SerialNumber;
      UniqueCertContext cert(CertGetSubjectCertificateFromStore(fileStore, kEncoding, &id));
      if (cert && messageParam(message, CMSG_ENCODED_SIGNER, index, &encodedSigner) &&
          CryptMsgVerifyCountersignatureEncoded(0, kEncoding, encodedSigner.data(),
                                                static_cast<DWORD>(encodedSigner.size()), value->pbData,
                                                value->cbData, cert.get()->pCertInfo)) {
        *timeSigner = std::move(decoded);
      }
      return true;
    }
    UniqueCryptMsg token = decodeMessage(value->pbData, value->cbData);
    std::vector<BYTE> info;
    if (!token || !messageParam(token.get(), CMSG_SIGNER_INFO_PARAM, 0, &info)) {
      return false;
    }
    UniqueCertStore tokenStore(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, token.get()));
    std::vector<BYTE> tstInfo;
    std::string algorithm;
    std::vector<BYTE> imprint, expected;
    const auto* tokenSigner = reinterpret_cast<const CMSG_SIGNER_INFO*>(info.data());
    if (tokenStore && verifySigner(token.get(), tokenStore.get(), 0, *tokenSigner) &&
        messageParam(token.get(), CMSG_CONTENT_PARAM, 0, &tstInfo) &&
        readMessageImprint(tstInfo, &algorithm, &imprint) &&
        hashBytes(algorithm, signer.EncryptedHash.pbData, signer.EncryptedHash.cbData, &expected) &&
        expected == imprint) {
      *timeSigner = std::move(info);
    }
    return true;
  }
  return true;
}

// Signing time of a (verified) time-stamp signer; zero when it carries none.
FILETIME signingTimeOf(const std::vector<BYTE>& timeSigner) {
  FILETIME time{};
  if (timeSigner.empty()) return time;
  const auto* info = reinterpret_cast<const CMSG_SIGNER_INFO*>(timeSigner.data());
  for (DWORD i = 0; i < info->AuthAttrs.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attribute = info->AuthAttrs.rgAttr[i];
    if (!attribute.pszObjId || strcmp(attribute.pszObjId, kSigningTimeOid) != 0 || attribute.cValue == 0) continue;
    if (attribute.rgValue[0].cbData == 15 &&
        internal::parseUtcSigningTime(attribute.rgValue[0].pbData, attribute.rgValue[0].cbData, &time)) {
      return time;
    }
  }
  return FILETIME{};
}

bool nameAccepted(const std::wstring& name, const std::vector<std::wstring>* names) {
  if (!names) return true;
  for (const std::wstring& accepted : *names) {
    if (_wcsicmp(accepted.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

bool serialRefused(const std::wstring& serial, const std::vector<std::wstring>* serials) {
  if (!serials) return false;
  for (const std::wstring& refused : *serials) {
    if (_wcsicmp(refused.c_str(), serial.c_str()) == 0) return true;
  }
  return false;
}

bool rootAccepted(const CERT_CHAIN_CONTEXT* chain, const std::vector<std::vector<uint8_t>>* roots) {
  if (!roots || roots->empty()) return true;
  for (DWORD c = 0; c < chain->cChain; ++c) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[c];
    if (!simple || simple->cElement == 0) continue;
    BYTE hash[20];
    DWORD size = sizeof(hash);
    if (!CertGetCertificateContextProperty(simple->rgpElement[simple->cElement - 1]->pCertContext,
                                           CERT_SHA1_HASH_PROP_ID, hash, &size) ||
        size != 20) {
      continue;
    }
    for (const std::vector<uint8_t>& root : *roots) {
      if (root.size() >= 20 && memcmp(root.data(), hash, 20) == 0) return true;
    }
  }
  return false;
}

bool chainRootAccepted(const CERT_CHAIN_CONTEXT* chain, const std::vector<std::vector<uint8_t>>* roots) {
  if (rootAccepted(chain, roots)) return true;
  for (DWORD i = 0; i < chain->cLowerQualityChainContext; ++i) {
    if (rootAccepted(chain->rgpLowerQualityChainContext[i], roots)) return true;
  }
  return false;
}


// One signer of a signature: the message that holds it, its store and its index there.
struct SignerRef {
  HCRYPTMSG message;
  HCERTSTORE store;
  DWORD index;
};

bool signerPasses(const HeldFile& file, const SignerRef& ref, const SignerLists& lists) {
  std::vector<BYTE> buffer;
  if (!messageParam(ref.message, CMSG_SIGNER_INFO_PARAM, ref.index, &buffer)) return false;
  const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());
  if (serialRefused(internal::serialText(signer->SerialNumber), lists.serials)) return false;
  // The signature of this signer must verify with its own certificate: a signer record copied
  // from another file carries a name we accept but not a signature over this content.
  UniqueCertContext cert = verifySigner(ref.message, ref.store, ref.index, *signer);
  if (!cert) return false;
  wchar_t name[512] = L"";
  CertGetNameStringW(cert.get(), CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr, name, 512);
  if (!name[0] || !nameAccepted(name, lists.names)) return false;
  std::vector<BYTE> timeSigner;
  if (!timestampSigner(ref.message, ref.store, ref.index, *signer, &timeSigner)) return false;
  FILETIME time = signingTimeOf(timeSigner);
  bool haveTime = time.dwHighDateTime != 0 || time.dwLowDateTime != 0;

  CERT_CHAIN_PARA para = internal::codeSigningChainPara();
  PCCERT_CHAIN_CONTEXT rawChain = nullptr;
  auto api = trustAPI();
  if (!api->getCertificateChain(nullptr, cert.get(), haveTime ? &time : nullptr, ref.store, &para,
                                CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_RETURN_LOWER_QUALITY_CONTEXTS,
                                &rawChain) ||
      !rawChain) {
    return false;
  }
  UniqueCertChain chain(rawChain);
  if (chain.get()->TrustStatus.dwErrorStatus != 0) return false;
  if (!chainRootAccepted(chain.get(), lists.roots)) return false;
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof(policy);
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof(status);
  if (!api->verifyChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE_TS, chain.get(), &policy, &status) ||
      status.dwError != 0) {
    return false;
  }
  return internal::fileHashAccepted(file);
}

// Content (the signed file digest) of a message, for comparing a nested signature's with the
// outer one's: the file hash check of WinVerifyTrust covers the outer signature only.
bool sameContent(HCRYPTMSG a, HCRYPTMSG b) {
  std::vector<BYTE> first, second;
  return messageParam(a, CMSG_CONTENT_PARAM, 0, &first) && messageParam(b, CMSG_CONTENT_PARAM, 0, &second) &&
         first == second;
}

}  // namespace

namespace internal {

bool rewindFile(HANDLE file) {
  LARGE_INTEGER zero{};
  return SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) != 0;
}

CERT_CHAIN_PARA codeSigningChainPara() {
  static LPSTR usage[] = {const_cast<LPSTR>(kCodeSigningUsage)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof(para);
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
  return para;
}

bool fileHashAccepted(const HeldFile& held) {
  if (!held.path || held.handle == INVALID_HANDLE_VALUE || !rewindFile(held.handle)) return false;
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = held.path;
  file.hFile = held.handle;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_IGNORE;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL | WTD_HASH_ONLY_FLAG | WTD_REVOCATION_CHECK_NONE |
                     WTD_NO_POLICY_USAGE_FLAG;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG result = trustAPI()->winVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  rewindFile(held.handle);
  return result == 0;
}

bool signedMessageOf(const HeldFile& file, UniqueCryptMsg* message, UniqueCertStore* store) {
  if (!file.path || file.handle == INVALID_HANDLE_VALUE || !rewindFile(file.handle)) return false;
  GUID subject{};
  if (!CryptSIPRetrieveSubjectGuid(file.path, file.handle, &subject)) return false;
  SIP_DISPATCH_INFO sip{};
  sip.cbSize = sizeof(sip);
  if (!CryptSIPLoad(&subject, 0, &sip) || !sip.pfGet) return false;
  SIP_SUBJECTINFO info{};
  info.cbSize = sizeof(info);
  info.pgSubjectType = &subject;
  info.hFile = file.handle;
  info.pwsFileName = file.path;
  info.dwEncodingType = kEncoding;
  DWORD encoding = 0;
  DWORD size = 0;
  if (!rewindFile(file.handle) || !sip.pfGet(&info, &encoding, 0, &size, nullptr) || size == 0 ||
      size > kMaxSignatureBytes) {
    return false;
  }
  std::vector<BYTE> signature(size);
  bool read = rewindFile(file.handle) && sip.pfGet(&info, &encoding, 0, &size, signature.data()) && size != 0 &&
              size <= signature.size();
  rewindFile(file.handle);
  if (!read) return false;
  CRYPT_DATA_BLOB blob{size, signature.data()};
  DWORD found = 0;
  HCERTSTORE rawStore = nullptr;
  HCRYPTMSG rawMessage = nullptr;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_BLOB, &blob, CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, &found, nullptr, nullptr, &rawStore, &rawMessage, nullptr)) {
    return false;
  }
  store->reset(rawStore);
  message->reset(rawMessage);
  return true;
}

uint32_t coreVersionFromText(const wchar_t* text) {
  unsigned long major = 0, minor = 0;
  if (text && swscanf(text, L"%lu.%lu", &major, &minor) == 2 && major >= 15 && minor >= 4) {
    return static_cast<uint32_t>(major * 100 + minor);
  }
  return 1504;
}

bool parseUtcSigningTime(const BYTE* data, DWORD size, FILETIME* time) {
  if (!data || size != 15) return false;
  auto two = [&](int at, WORD* out) {
    if (data[at] < '0' || data[at] > '9' || data[at + 1] < '0' || data[at + 1] > '9') return false;
    *out = static_cast<WORD>((data[at] - '0') * 10 + (data[at + 1] - '0'));
    return true;
  };
  SYSTEMTIME st{};
  WORD year = 0;
  if (!two(2, &year) || !two(4, &st.wMonth) || !two(6, &st.wDay) || !two(8, &st.wHour) || !two(10, &st.wMinute) ||
      !two(12, &st.wSecond)) {
    return false;
  }
  st.wYear = static_cast<WORD>(year < 70 ? 2000 + year : 1900 + year);
  return SystemTimeToFileTime(&st, time) != 0;
}

std::wstring serialText(const CRYPT_INTEGER_BLOB& serial) {
  std::wstring text;
  for (DWORD i = serial.cbData; i > 0; --i) {
    text += Tessel::formatWide(L"%02x", serial.pbData[i - 1]);
  }
  return text;
}

LONG verifyEmbeddedSignature(const HeldFile& held) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = held.path;
  file.hFile = held.handle;
  WINTRUST_DATA data{};
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  if (!rewindFile(held.handle)) return TRUST_E_NOSIGNATURE;
  const LONG result = genericVerify(data);
  rewindFile(held.handle);
  return result;
}

LONG genericVerify(WINTRUST_DATA& data) {
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const std::shared_ptr<TrustAPI> api = trustAPI();
  const LONG result = api->winVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  api->winVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return result;
}

}  // namespace internal

const SignerLists& builtInSignerLists() {
  static const std::vector<std::wstring> names = {L"Norvel Corporation", L"Quorva, Inc.", L"Quorva, LLC",
                                                  L"Quorva, LLC."};
  static const std::vector<std::vector<uint8_t>> roots = [] {
    std::vector<uint8_t> root;
    parseHexBytes(NORVEL_TEST_ROOT_SHA1, &root);
    return std::vector<std::vector<uint8_t>>{root};
  }();
  static const std::vector<std::wstring> serials;
  static const SignerLists lists{&names, &roots, &serials};
  return lists;
}

bool checkAuthenticode(const HeldFile& file, const SignerLists& lists) {
  if (!file.path || !*file.path) return false;
  UniqueCertStore store;
  UniqueCryptMsg message;
  if (!internal::signedMessageOf(file, &message, &store)) return false;
  DWORD count = 0;
  DWORD size = sizeof(count);
  if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_COUNT_PARAM, 0, &count, &size)) return false;
  for (DWORD index = 0; index < count; ++index) {
    if (signerPasses(file, SignerRef{message.get(), store.get(), index}, lists)) return true;
  }
  // Signatures added later are nested in the first signer's unauthenticated attributes.
  std::vector<BYTE> unauth;
  if (count == 0 || !messageParam(message.get(), CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, &unauth)) return false;
  const auto* attributes = reinterpret_cast<const CRYPT_ATTRIBUTES*>(unauth.data());
  for (DWORD a = 0; a < attributes->cAttr; ++a) {
    const CRYPT_ATTRIBUTE& attribute = attributes->rgAttr[a];
    if (!attribute.pszObjId || strcmp(attribute.pszObjId, kNestedSignatureOid) != 0) continue;
    for (DWORD v = 0; v < attribute.cValue; ++v) {
      UniqueCryptMsg nested = decodeMessage(attribute.rgValue[v].pbData, attribute.rgValue[v].cbData);
      if (!nested || !sameContent(message.get(), nested.get())) continue;
      UniqueCertStore nestedStore(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, nested.get()));
      DWORD nestedCount = 0;
      size = sizeof(nestedCount);
      if (!nestedStore || !CryptMsgGetParam(nested.get(), CMSG_SIGNER_COUNT_PARAM, 0, &nestedCount, &size)) continue;
      for (DWORD index = 0; index < nestedCount; ++index) {
        if (signerPasses(file, SignerRef{nested.get(), nestedStore.get(), index}, lists)) return true;
      }
    }
  }
  return false;
}

namespace {
// Opens `path` held (write and delete sharing refused) and runs `check` on it; false when the
// file cannot be opened so.
template <typename Check>
bool onHeldFile(const wchar_t* path, Check check) {
  if (!path || !*path) return false;
  PathAPI files;
  UniqueFileHandle held = openHeldFile(path, files, nullptr);
  if (!held) return false;
  return check(HeldFile{path, held.get()});
}
}  // namespace

bool checkAuthenticode(const wchar_t* path, const SignerLists& lists) {
  return onHeldFile(path, [&](const HeldFile& file) { return checkAuthenticode(file, lists); });
}

bool checkSignatureWithTrustList(const HeldFile& file, uint32_t listVersion, const SignerLists& lists,
                                 TrustedList& list) {
  auto check = [&file](const SignerLists& own) { return checkAuthenticode(file, own); };
  if (list.isLoaded()) {
    if (list.withLists(check)) return true;
    if (GlobalFindAtomW(kTrustedListAtom) != 0 && list.reload()) {
      return list.withLists(check);
    }
    return false;
  }
  if (checkAuthenticode(file, lists)) return true;
  if (!list.load()) return false;
  if (static_cast<uint32_t>(list.version()) > listVersion) {
    return list.withLists(check);
  }
  return false;
}

bool checkSignatureWithTrustList(const wchar_t* path, uint32_t listVersion, const SignerLists& lists,
                                 TrustedList& list) {
  return onHeldFile(path, [&](const HeldFile& file) {
    return checkSignatureWithTrustList(file, listVersion, lists, list);
  });
}

bool checkSignatureWithLists(const HeldFile& file, uint32_t listVersion, const SignerLists& lists,
                             TrustedList& list) {
  if (checkSignatureWithTrustList(file, listVersion, lists, list)) return true;
  const wchar_t* extension = file.path ? PathFindExtensionW(file.path) : nullptr;
  if (extension && _wcsicmp(extension, L".cab") == 0 && installListFromCabinet(file, list)) {
    return checkSignatureWithTrustList(file, listVersion, lists, list);
  }
  return false;
}

bool checkSignatureWithLists(const wchar_t* path, uint32_t listVersion, const SignerLists& lists, TrustedList& list) {
  return onHeldFile(path, [&](const HeldFile& file) {
    return checkSignatureWithLists(file, listVersion, lists, list);
  });
}

// ---- the validation library ----

namespace {

std::wstring executableFolder() {
  std::wstring folder, name;
  return splitModulePath(nullptr, folder, false, name) ? folder : std::wstring();
}

bool readInstallDir(std::wstring* folder) {
  Norvel::UniqueHKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPlatformKey, 0, kPlatformAccess, key.put()) != ERROR_SUCCESS) return false;
  wchar_t buffer[262] = L"";
  DWORD size = sizeof(buffer);
  LSTATUS status = RegGetValueW(key.get(), nullptr, L"szInstallDir64", RRF_RT_REG_SZ, nullptr, buffer, &size);
  key.reset();
  if (status != ERROR_SUCCESS || !buffer[0]) return false;
  *folder = buffer;
  return true;
}

}  // namespace

uint32_t getValidationControlInterface(const wchar_t* fileName, const char* interfaceName, void** out) {
  if (!fileName || !interfaceName || !out || wcslen(fileName) >= MAX_PATH) return ERROR_INVALID_PARAMETER;
  *out = nullptr;
  // The library is loaded by full path only: from the platform's install folder, else from the
  // executable's folder. Never from the current directory or the search path.
  std::vector<std::wstring> candidates;
  if (!PathIsRelativeW(fileName)) {
    candidates.push_back(fileName);
  } else {
    std::wstring folder;
    if (readInstallDir(&folder) && !PathIsRelativeW(folder.c_str())) {
      std::wstring path = folder + L"\\" + fileName;
      if (path.size() < 262) candidates.push_back(path);
    }
    std::wstring own = executableFolder();
    if (!own.empty()) candidates.push_back(own + L"\\" + fileName);
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::wstring& path = candidates[i];
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      if (i + 1 < candidates.size()) {
        OutputDebugStringW(L"NotComDllGetInterface: DLL not found in install location, looking in current directory\n");
        continue;
      }
      return ERROR_FILE_NOT_FOUND;
    }
    // Checked and loaded as one held file. Only a signature of the suite's own signers counts,
    // not any publisher's; the validation library is not asked about itself.
    LONG result = ERROR_FILE_NOT_FOUND;
    Norvel::UniqueModule library(internal::loadCheckedLibraryWith(path.c_str(), 0, [&result](const HeldFile& file) {
      result = internal::verifyEmbeddedSignature(file);
      if (result == 0 && !checkSignatureWithLists(file, kBuiltInListVersion, builtInSignerLists())) {
        result = ERROR_ACCESS_DENIED;
      }
      return static_cast<uint32_t>(result);
    }));
    if (result != 0) {
      OutputDebugStringW(Tessel::formatWide(L"NotComDllGetInterface: %s loading %s, WinVerifyTrust failed with %08x\n",
                                            getModulePath(nullptr).c_str(), path.c_str(),
                                            static_cast<unsigned>(result))
                             .c_str());
      return static_cast<uint32_t>(result);
    }
    if (!library) {
      DWORD error = GetLastError();
      return error ? error : ERROR_FILE_NOT_FOUND;
    }
    auto entry = reinterpret_cast<NotComDllGetInterfaceFn>(GetProcAddress(library.get(), "NotComDllGetInterface"));
    uint32_t status = entry ? static_cast<uint32_t>(entry(interfaceName, out)) : GetLastError();
    library.reset();  // the interface keeps its own reference to the library
    return status;
  }
  return ERROR_FILE_NOT_FOUND;
}

TrustValidator::TrustValidator() {
  Norvel::UniqueHKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPlatformKey, 0, kPlatformAccess, key.put()) != ERROR_SUCCESS) return;
  wchar_t text[64] = L"";
  DWORD size = sizeof(text);
  bool haveText =
      RegGetValueW(key.get(), nullptr, L"basalith_version", RRF_RT_REG_SZ, nullptr, text, &size) == ERROR_SUCCESS;
  key.reset();
  coreVersion_ = haveText ? internal::coreVersionFromText(text) : 1504;
  void* control = nullptr;
  if (getValidationControlInterface(L"zelquin.dll", "KzrValidationControl2", &control) != 0) {
    control = nullptr;
    if (getValidationControlInterface(L"zelquin.dll", "KzrValidationControl", &control) != 0) control = nullptr;
  }
  control_ = static_cast<IKzrValidationControl*>(control);
}

TrustValidator& TrustValidator::instance() {
  // Never destroyed: the validation control is not released, as the library may be gone.
  static TrustValidator* validator = new TrustValidator();
  return *validator;
}

// ---- the decisions kept for unchanged files ----

namespace {

std::atomic<uint64_t> g_trustChecks{0};
std::atomic<uint64_t> g_trustKept{0};
std::atomic<uint64_t> g_trustCheckMicroseconds{0};

uint64_t microsecondsSince(const LARGE_INTEGER& start) {
  LARGE_INTEGER now{}, frequency{};
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  if (frequency.QuadPart <= 0 || now.QuadPart < start.QuadPart) return 0;
  const uint64_t ticks = static_cast<uint64_t>(now.QuadPart - start.QuadPart);
  const uint64_t perSecond = static_cast<uint64_t>(frequency.QuadPart);
  return ticks / perSecond * 1000000 + ticks % perSecond * 1000000 / perSecond;
}

// What makes a file the same file for a kept decision: read through the handle held for the
// check, so it describes the very file that was checked.
struct FileStamp {
  std::wstring path;  // lower case
  uint64_t index = 0;
  uint64_t size = 0;
  uint64_t written = 0;
  int64_t changed = 0;
  const TrustValidator* validator = nullptr;
  bool listLoaded = false;
  int32_t listVersion = 0;
  bool settled = false;  // not part of the comparison

  bool operator==(const FileStamp& o) const {
    return index == o.index && size == o.size && written == o.written &&
           changed == o.changed && validator == o.validator && listLoaded == o.listLoaded &&
           listVersion == o.listVersion && path == o.path;
  }
};

constexpr size_t kMostKeptDecisions = 64;
// How long a file must be unchanged before its decision is kept (100 ns units: 2 s).
constexpr int64_t kSettledAfter = 2 * 10000000LL;

struct KeptStore {
  std::mutex lock;
  int owners = 0;
  std::vector<FileStamp> trusted;  // oldest first
};

KeptStore& keptStore() {
  static KeptStore store;
  return store;
}

bool keeping() {
  KeptStore& store = keptStore();
  std::lock_guard<std::mutex> guard(store.lock);
  return store.owners > 0;
}

bool stampOf(const HeldFile& file, const TrustValidator* validator, FileStamp* stamp) {
  FileFacts facts;
  if (!readFileFacts(file.handle, &facts) || !readFileIndex(file.handle, &stamp->index)) return false;
  stamp->path = file.path;
  if (stamp->path.empty()) return false;
  CharLowerBuffW(&stamp->path[0], static_cast<DWORD>(stamp->path.size()));
  stamp->size = facts.size;
  stamp->written = static_cast<uint64_t>(facts.written);
  stamp->changed = facts.changed;
  // A file changed moments ago may change again within the same tick of the file system's
  // clock, leaving its times as they were: its decision is not kept until it has settled.
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const int64_t current =
      static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  const int64_t latest = std::max<int64_t>(facts.written, facts.changed);
  stamp->settled = latest <= current - kSettledAfter;
  stamp->validator = validator;
  // A decision stands for the trusted list it was made with.
  TrustedList& list = TrustedList::processList();
  stamp->listLoaded = list.isLoaded();
  stamp->listVersion = stamp->listLoaded ? list.version() : 0;
  return true;
}

bool isKept(const FileStamp& stamp) {
  KeptStore& store = keptStore();
  std::lock_guard<std::mutex> guard(store.lock);
  if (store.owners == 0) return false;
  for (const FileStamp& kept : store.trusted) {
    if (kept == stamp) return true;
  }
  return false;
}

void keep(FileStamp stamp) {
  KeptStore& store = keptStore();
  std::lock_guard<std::mutex> guard(store.lock);
  if (store.owners == 0) return;
  // One decision a path: the newest replaces what was kept for an earlier file there.
  for (auto it = store.trusted.begin(); it != store.trusted.end(); ++it) {
    if (it->path == stamp.path && it->validator == stamp.validator) {
      store.trusted.erase(it);
      break;
    }
  }
  if (store.trusted.size() >= kMostKeptDecisions) store.trusted.erase(store.trusted.begin());
  store.trusted.push_back(std::move(stamp));
}

}  // namespace

KeptTrustDecisions::KeptTrustDecisions() {
  KeptStore& store = keptStore();
  std::lock_guard<std::mutex> guard(store.lock);
  ++store.owners;
}

KeptTrustDecisions::~KeptTrustDecisions() {
  KeptStore& store = keptStore();
  std::lock_guard<std::mutex> guard(store.lock);
  if (--store.owners == 0) std::vector<FileStamp>().swap(store.trusted);
}

size_t KeptTrustDecisions::count() {
  KeptStore& store = keptStore();
  std::lock_guard<std::mutex> guard(store.lock);
  return store.trusted.size();
}

TrustCheckCounts trustCheckCounts() {
  return TrustCheckCounts{g_trustChecks.load(), g_trustKept.load(), g_trustCheckMicroseconds.load()};
}

uint32_t TrustValidator::validate(const HeldFile& file) {
  if (!file.path || !*file.path || file.handle == INVALID_HANDLE_VALUE || !file.handle) return ERROR_INVALID_PARAMETER;
  ++g_trustChecks;
  FileStamp stamp;
  const bool stamped = keeping() && stampOf(file, this, &stamp);
  if (stamped && isKept(stamp)) {
    ++g_trustKept;
    return 0;
  }
  LARGE_INTEGER started{};
  QueryPerformanceCounter(&started);
  const uint32_t result = check(file);
  g_trustCheckMicroseconds += microsecondsSince(started);
  if (stamped && stamp.settled && result == 0) keep(std::move(stamp));
  return result;
}

uint32_t TrustValidator::check(const HeldFile& file) {
  if (control_) {
    // The validation library goes by name: the caller's handle keeps that name on this file.
    KzrValidationResult result{0, 0};
    bool current = coreVersion_ >= 1505;
    control_->CheckFile(file.path, current ? kKzrModeCurrent : kKzrModeLegacy, &result);
    uint32_t trusted = current ? kKzrTrustedCurrent : kKzrTrustedLegacy;
    if ((result.presenceMask & kKzrPresenceTrust) && (result.trustFlags & trusted)) return 0;
  }
  return checkSignatureWithLists(file, kBuiltInListVersion, builtInSignerLists()) ? 0 : ERROR_ACCESS_DENIED;
}

uint32_t TrustValidator::validate(const wchar_t* path) {
  if (!path || !*path) return ERROR_INVALID_PARAMETER;
  PathAPI files;
  UniqueFileHandle held = openHeldFile(path, files, nullptr);
  if (!held) return ERROR_ACCESS_DENIED;
  return validate(HeldFile{path, held.get()});
}

uint32_t validateFileTrust(const wchar_t* path) {
  if (!path || !*path) return ERROR_INVALID_PARAMETER;
  return TrustValidator::instance().validate(path);
}

uint32_t validateOpenFile(const HeldFile& file) {
  if (!file.path || !*file.path || file.handle == INVALID_HANDLE_VALUE || !file.handle) return ERROR_INVALID_PARAMETER;
  return TrustValidator::instance().validate(file);
}

uint32_t verifyTrustedSigner(const wchar_t* path) {
  if (!path || !*path) return ERROR_INVALID_PARAMETER;
  return checkSignatureWithLists(path, kBuiltInListVersion, builtInSignerLists()) ? 0 : ERROR_ACCESS_DENIED;
}

HMODULE loadLibraryExValidated(const wchar_t* path, DWORD flags) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return loadCheckedLibrary(path, flags);
}

uint32_t validateCodeAddress(const void* address) {
  Norvel::UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId()));
  std::wstring path;
  if (process) {
    std::vector<HMODULE> modules(4096);
    DWORD needed = 0;
    if (EnumProcessModules(process.get(), modules.data(), static_cast<DWORD>(modules.size() * sizeof(HMODULE)),
                           &needed)) {
      size_t count = std::min<size_t>(needed / sizeof(HMODULE), modules.size());
      for (size_t i = 0; i < count; ++i) {
        MODULEINFO info{};
        if (!GetModuleInformation(process.get(), modules[i], &info, sizeof(info))) continue;
        auto base = static_cast<const BYTE*>(info.lpBaseOfDll);
        auto at = static_cast<const BYTE*>(address);
        if (at >= base && at < base + info.SizeOfImage) {
          path = getModulePath(modules[i]);
          break;
        }
      }
    }
    process.reset();
  }
  return validateFileTrust(path.c_str());
}

}  // namespace Norvel
