/*
 * Wraps an MSXML document and its current node, and stores documents in a scrambled file form with
 * a header and an MD5 digest. Creation sets up COM and the parser options; a load then makes the
 * root element the current node, which queries, attributes and new children start from. File and
 * buffer loads pass the prolog check before the parser sees the text, and scrambled input must
 * first match its header and digest. Saving goes the other way, from MSXML stream through
 * scrambling to a whole-file replacement. Wrappers for child nodes share the owner document, so an
 * edit through one changes the same tree.
 */
#include "suite/qv_xml_base.h"

#include <strsafe.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/file_replace.h"
#include "base/scrambler_keys.h"
#include "base/unique_handle.h"
#include "base/utf8_text.h"
#include "base/value_scrambler.h"
#include "suite/xml_prolog_check.h"

namespace {

// Interfaces of MSXML that the import libraries of the tool chain lack.
const IID kIidXmlDocument = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// Queried for setProperty, which the base document interface does not offer.
const IID kIidXmlDocument2 = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID kIidXmlNode = {0x2933BF80, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID kIidXmlElement = {0x2933BF86, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// The document classes, newest first.
const wchar_t* const kDocumentClasses[] = {L"{88d969c0-f192-11d4-a65f-0040963251e5}",
                                           L"{f6d90f11-9c73-11d3-b32e-00c04f990bb4}"};

constexpr uint32_t kMagic = 0x4D584D4C;  // "LMXM"
// The layout is magic at 0, payload length at 8, digest at 16 and payload from 32. The gaps at 4
// and 12 stay zero in files built here.
constexpr size_t kHeaderSize = 32;
constexpr size_t kDigestOffset = 16;

// Stores the low byte first whatever the machine's byte order, so 0x4D584D4C becomes the bytes 4C
// 4D 58 4D.
void putU32(std::string& bytes, size_t at, uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(value >> (8 * k));
}

uint32_t getU32(const BYTE* at) {
  // Built from single bytes, so the source needs no alignment.
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

}  // namespace

namespace QvXml {

// The whole file, opened for reading with read and write sharing.
DWORD readWholeFile(const wchar_t* path, std::vector<BYTE>& bytes) {
  Norvel::UniqueFileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return GetLastError();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return GetLastError();
  // The limit lets the size fit the single DWORD-sized ReadFile below.
  if (size.QuadPart > 0x7FFFFFFF) return ERROR_FILE_TOO_LARGE;
  try {
    bytes.assign(static_cast<size_t>(size.QuadPart), 0);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  DWORD read = 0;
  // An empty file succeeds with no bytes, so callers have to reject that case themselves.
  if (!bytes.empty() && !ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) {
    return GetLastError();
  }
  // Catches a file that became shorter between the size query and the read, which write sharing
  // permits.
  if (read != bytes.size()) return ERROR_HANDLE_EOF;
  return ERROR_SUCCESS;
}

// The bytes as text, for the prolog check: UTF-16 by its byte order mark or its first "<", else
// UTF-8, else byte by byte (the markup of every other encoding MSXML reads is ASCII).
static std::wstring textForCheck(const BYTE* data, size_t length) {
  std::wstring text;
  // Without a byte order mark, the bytes 3C 00 mean little-endian and 00 3C big-endian, since XML
  // text normally begins with "<".
  const bool little = length >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == '<' && data[1] == 0));
  const bool big = length >= 2 && ((data[0] == 0xFE && data[1] == 0xFF) || (data[0] == 0 && data[1] == '<'));
  if (little || big) {
    text.reserve(length / 2);
    // Steps by whole 16-bit units; an odd last byte is left out, and a byte order mark stays as
    // the first character.
    for (size_t at = 0; at + 1 < length; at += 2) {
      text.push_back(static_cast<wchar_t>(little ? (data[at] | data[at + 1] << 8) : (data[at] << 8 | data[at + 1])));
    }
    return text;
  }
  text = Tessel::fromUtf8(std::string_view(reinterpret_cast<const char*>(data), length), Tessel::InvalidText::Refuse);
  if (!text.empty()) return text;
  // Widens each byte to one character, which keeps ASCII markup recognisable although other
  // characters may come out wrong.
  text.assign(data, data + length);
  return text;
}

bool bytesRefused(const BYTE* data, size_t length) { return Norvel::Xml::refusedProlog(textForCheck(data, length)); }

// Has to run before a load, because the options govern parsing. With async off, load returns only
// when parsing is over, so its success flag is final.
void secureDocument(IXMLDOMDocument* document) {
  document->put_validateOnParse(VARIANT_TRUE);
  document->put_resolveExternals(VARIANT_FALSE);
  document->put_async(VARIANT_FALSE);
  // The parser's own refusal of document types and external resources, where it keeps one (the
  // prolog check stands in for it where it does not).
  Norvel::ComPtr<IXMLDOMDocument2> document2;
  // A document without this interface keeps the three basic settings above.
  if (FAILED(Norvel::ComPtr<IXMLDOMDocument>(document).as(kIidXmlDocument2, document2)) || !document2) return;
  const struct {
    const wchar_t* name;
    VARIANT_BOOL value;
  } properties[] = {{L"ProhibitDTD", VARIANT_TRUE}, {L"ResolveExternals", VARIANT_FALSE}};
  for (const auto& property : properties) {
    Norvel::UniqueBstr name(SysAllocString(property.name));
    if (!name) continue;
    VARIANT value;
    VariantInit(&value);
    V_VT(&value) = VT_BOOL;
    V_BOOL(&value) = property.value;
    // The result is ignored because a parser may not know a property; the remaining one is still
    // tried.
    document2->setProperty(name.get(), value);
  }
}

// Feeds the parser raw bytes instead of a string, so it works out the encoding itself. A refusal
// of the text shows in the returned HRESULT and in *success, and callers check both.
HRESULT loadBytes(IXMLDOMDocument* document, const BYTE* data, size_t length, VARIANT_BOOL* success) {
  *success = VARIANT_FALSE;
  Norvel::ComPtr<IStream> stream;
  // TRUE ties the memory block to the stream, so releasing the stream frees it.
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
  if (FAILED(hr) || !stream) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  ULONG written = 0;
  hr = stream->Write(data, static_cast<ULONG>(length), &written);
  if (FAILED(hr)) return hr;
  if (written != length) return E_OUTOFMEMORY;
  LARGE_INTEGER start{};
  // Writing left the position at the end; without this seek the parser would find nothing to read.
  hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  VARIANT source;
  VariantInit(&source);
  V_VT(&source) = VT_UNKNOWN;
  V_UNKNOWN(&source) = stream.get();  // borrowed: the stream holder keeps the reference
  return document->load(source, success);
}

}  // namespace QvXml

namespace {
using QvXml::readWholeFile;
}  // namespace

// The count is kept in a local because the object may be gone by the time it is returned.
long CQvRefCount::Release() {
  long count = --count_;
  if (count == 0) delete this;
  return count;
}

long ReleaseXmlObject(CQvRefCount* object) { return object != nullptr ? object->Release() : 0; }

namespace QvXml {

// Builds into a local string and swaps at the end, so the caller's string changes only on success.
bool buildScrambledFile(const std::string& payload, std::string& file) {
  // Keeps header plus payload within the size readWholeFile accepts.
  if (payload.empty() || payload.size() > 0x7FFFFFFF - kHeaderSize) return false;
  std::string bytes(kHeaderSize + payload.size(), '\0');
  ValueScrambler scrambler(ScramblerKeys::xmlFileKey(), ScramblerKeys::kXmlFileKeyLength, 1);
  if (!scrambler.scramble(payload.data(), &bytes[kHeaderSize], payload.size())) return false;
  putU32(bytes, 0, kMagic);
  putU32(bytes, 8, static_cast<uint32_t>(payload.size()));
  // The digest covers the scrambled bytes, so it must follow scrambling, and a load can check it
  // before descrambling. A payload of 100 bytes gives a file of 132 with 100 in its length field.
  if (md5Digest(&bytes[kHeaderSize], payload.size(), &bytes[kDigestOffset], 16) != 0) return false;
  file.swap(bytes);
  return true;
}

}  // namespace QvXml

// The interfaces are released by hand because members are otherwise destroyed after this body,
// when COM may already be shut down for the thread.
CQvXMLBase::~CQvXMLBase() {
  node_.reset();
  document_.reset();
  if (comInitialised_) CoUninitialize();
}

// The new object has an empty document and no current node; node operations return
// ERROR_INVALID_DATA until a load succeeds.
BOOL CQvXMLBase::Create(CQvXMLBase** place) { return make(nullptr, place); }

BOOL CQvXMLBase::CreateFromNode(IXMLDOMNode* node, CQvXMLBase** place) {
  if (node == nullptr) {
    if (place != nullptr) *place = nullptr;
    return FALSE;
  }
  return make(node, place);
}

BOOL CQvXMLBase::make(IXMLDOMNode* node, CQvXMLBase** place) {
  if (place == nullptr) return FALSE;
  *place = nullptr;
  auto* object = new (std::nothrow) CQvXMLBase();
  if (object == nullptr) return FALSE;
  // A failed Init is undone by the destructor, which also balances a CoInitialize that had already
  // succeeded.
  if (!object->Init(node)) {
    ReleaseXmlObject(object);
    return FALSE;
  }
  *place = object;
  return TRUE;
}

// Null entries are allowed, so a list that was filled only in part can be released too.
void CQvXMLBase::ReleaseList(CQvXMLBase** list, DWORD count) {
  if (list == nullptr) return;
  for (DWORD i = 0; i < count; ++i) ReleaseXmlObject(list[i]);
  delete[] list;
}

BOOL CQvXMLBase::Init(IXMLDOMNode* node) {
  HRESULT hr = CoInitialize(nullptr);
  // RPC_E_CHANGED_MODE means the thread already uses COM with another threading model. COM works
  // then, but the call took no reference, so the destructor must not call CoUninitialize.
  if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return FALSE;
  comInitialised_ = SUCCEEDED(hr);
  if (node != nullptr) {
    node_ = Norvel::ComPtr<IXMLDOMNode>(node);
    // The wrapper works on the node's own document, not on a copy.
    if (FAILED(node->get_ownerDocument(document_.put())) || !document_) return FALSE;
  } else {
    // Takes the first class that can be created and falls back to the next when one is not
    // registered.
    for (const wchar_t* text : kDocumentClasses) {
      CLSID clsid{};
      if (FAILED(CLSIDFromString(text, &clsid))) continue;
      if (SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, kIidXmlDocument, document_.putVoid())) &&
          document_) {
        break;
      }
    }
    if (!document_) return FALSE;
  }
  QvXml::secureDocument(document_.get());
  Norvel::ComPtr<IXMLDOMDocument2> document2;
  if (SUCCEEDED(document_.as(kIidXmlDocument2, document2)) && document2) {
    // Asks for XPath, since older MSXML versions otherwise read queries in their own pattern
    // language.
    Norvel::UniqueBstr name(SysAllocString(L"SelectionLanguage"));
    Norvel::UniqueVariant language;
    V_VT(language.addressOf()) = VT_BSTR;
    V_BSTR(language.addressOf()) = SysAllocString(L"XPath");
    // Either string may be null when memory is short; the property is then left alone. The variant
    // owns and frees its string.
    if (name && V_BSTR(&language.get()) != nullptr) document2->setProperty(name.get(), language.get());
  }
  return TRUE;
}

// The caller chooses the code for a document without a root. The current node is replaced only
// after the new one has been obtained.
DWORD CQvXMLBase::takeRootElement(DWORD noRoot) {
  Norvel::ComPtr<IXMLDOMElement> root;
  if (document_->get_documentElement(root.put()) != S_OK || !root) return noRoot;
  Norvel::ComPtr<IXMLDOMNode> node;
  if (FAILED(root.as(kIidXmlNode, node)) || !node) return noRoot;
  node_ = std::move(node);
  return ERROR_SUCCESS;
}

DWORD CQvXMLBase::loadFromBytes(const BYTE* data, size_t length, DWORD parseFailure, QvXmlFileFault* fault) {
  VARIANT_BOOL success = VARIANT_FALSE;
  HRESULT hr = QvXml::loadBytes(document_.get(), data, length, &success);
  // Memory is the parser's own failure; any other refusal of the text is the text's.
  if (fault != nullptr) *fault = hr == E_OUTOFMEMORY ? QvXmlFileFault::kUnreadable : QvXmlFileFault::kDamaged;
  if (hr == E_OUTOFMEMORY) return ERROR_OUTOFMEMORY;
  // S_FALSE is how MSXML reports text it could not parse, so it becomes the caller's code; other
  // results go through as they are.
  if (hr != S_OK) return hr == S_FALSE ? parseFailure : static_cast<DWORD>(hr);
  if (success != VARIANT_TRUE) return parseFailure;
  DWORD status = takeRootElement(parseFailure);
  // Well-formed text alone does not clear the fault: a root element must have been taken as well.
  if (fault != nullptr && status == ERROR_SUCCESS) *fault = QvXmlFileFault::kNone;
  return status;
}

// The text is a path when isFile is set and otherwise the XML itself. Both ways end with the root
// as the current node.
DWORD CQvXMLBase::Load(const wchar_t* text, DWORD /*reserved*/, BOOL isFile) {
  if (!document_) return ERROR_INVALID_DATA;
  if (text == nullptr) return ERROR_INVALID_PARAMETER;
  try {
    if (isFile) {
      std::vector<BYTE> bytes;
      DWORD status = readWholeFile(text, bytes);
      if (status != ERROR_SUCCESS) return status;
      if (bytes.empty() || QvXml::bytesRefused(bytes.data(), bytes.size())) {
        return ERROR_INVALID_PARAMETER;
      }
      return loadFromBytes(bytes.data(), bytes.size(), ERROR_INVALID_PARAMETER);
    }
    const std::wstring document(text);
    // The check comes before loadXML so that a refused prolog never reaches the parser.
    if (Norvel::Xml::refusedProlog(document)) return ERROR_INVALID_PARAMETER;
    Norvel::UniqueBstr xml = Norvel::UniqueBstr::from(document);
    VARIANT_BOOL success = VARIANT_FALSE;
    if (document_->loadXML(xml.get(), &success) != S_OK || success != VARIANT_TRUE) return ERROR_INVALID_PARAMETER;
    return takeRootElement(ERROR_INVALID_PARAMETER);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

DWORD CQvXMLBase::LoadEncryptedFile(const wchar_t* path) {
  QvXmlFileFault fault = QvXmlFileFault::kNone;
  return LoadEncryptedFile(path, fault);
}

DWORD CQvXMLBase::LoadEncryptedFile(const wchar_t* path, QvXmlFileFault& fault) {
  // This is the answer unless a later step finds a more exact one, so early returns need not set
  // it.
  fault = QvXmlFileFault::kUnreadable;
  if (path == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<BYTE> bytes;
  DWORD status = readWholeFile(path, bytes);
  // Separates a file that does not exist from one that exists but could not be read.
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) fault = QvXmlFileFault::kAbsent;
  if (status == ERROR_FILE_TOO_LARGE) fault = QvXmlFileFault::kDamaged;
  if (status != ERROR_SUCCESS) return status;
  // A file of no more than its header holds no document.
  if (bytes.size() <= kHeaderSize) {
    fault = QvXmlFileFault::kDamaged;
    return ERROR_INVALID_DATA;
  }
  return loadScrambled(bytes.data(), static_cast<DWORD>(bytes.size()), &fault);
}

DWORD CQvXMLBase::LoadEncryptedBuffer(const BYTE* data, DWORD length) { return loadScrambled(data, length, nullptr); }

DWORD CQvXMLBase::loadScrambled(const BYTE* data, DWORD length, QvXmlFileFault* fault) {
  if (fault != nullptr) *fault = QvXmlFileFault::kUnreadable;
  // At least 32 bytes are needed for the header reads below, and the subtraction cannot wrap.
  if (data == nullptr || length < kHeaderSize) return ERROR_INVALID_PARAMETER;
  if (!document_) return ERROR_INVALID_DATA;
  const size_t payloadLength = length - kHeaderSize;
  // The length field must match exactly, so both cut and extended data are refused. The digest
  // comes last because it has to walk the whole payload.
  if (getU32(data) != kMagic || getU32(data + 8) != payloadLength ||
      md5Matches(data + kHeaderSize, payloadLength, data + kDigestOffset, 16) != 0) {
    if (fault != nullptr) *fault = QvXmlFileFault::kDamaged;
    return ERROR_INVALID_DATA;
  }
  try {
    std::vector<BYTE> plain(payloadLength);
    ValueScrambler scrambler(ScramblerKeys::xmlFileKey(), ScramblerKeys::kXmlFileKeyLength, 1);
    if (!scrambler.descramble(data + kHeaderSize, plain.data(), payloadLength)) return ERROR_DECRYPTION_FAILED;
    // The prolog can be judged only now, since the scrambled bytes do not show the text.
    if (QvXml::bytesRefused(plain.data(), plain.size())) {
      if (fault != nullptr) *fault = QvXmlFileFault::kDamaged;
      return ERROR_INVALID_DATA;
    }
    // Text that does not parse is reported as S_FALSE, which is 1. Callers must therefore compare
    // with ERROR_SUCCESS, because SUCCEEDED would accept it.
    return loadFromBytes(plain.data(), plain.size(), static_cast<DWORD>(S_FALSE), fault);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

// The complete file is built in memory before the path is touched, so a failure up to that point
// leaves an existing file as it was.
DWORD CQvXMLBase::SaveEncryptedFile(const wchar_t* path) {
  if (!document_ || path == nullptr || *path == L'\0') return ERROR_INVALID_PARAMETER;
  std::string file;
  try {
    // The document as MSXML writes it to a stream: in the encoding its declaration names.
    Norvel::ComPtr<IStream> stream;
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
    if (FAILED(hr) || !stream) return static_cast<DWORD>(hr);
    VARIANT target;
    VariantInit(&target);
    V_VT(&target) = VT_UNKNOWN;
    V_UNKNOWN(&target) = stream.get();  // borrowed
    if (document_->save(target) != S_OK) return ERROR_INVALID_DATA;
    STATSTG stat{};
    hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) return static_cast<DWORD>(hr);
    if (stat.cbSize.QuadPart == 0 || stat.cbSize.QuadPart > 0x7FFFFFFF) return ERROR_INVALID_DATA;
    std::string payload(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
    LARGE_INTEGER start{};
    ULONG read = 0;
    // The save left the position at the end, so the stream is rewound before it is read back. A
    // short read is an error, not a shorter document.
    if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr)) ||
        FAILED(stream->Read(&payload[0], static_cast<ULONG>(payload.size()), &read)) || read != payload.size()) {
      return ERROR_READ_FAULT;
    }
    if (!QvXml::buildScrambledFile(payload, file)) return ERROR_ENCRYPTION_FAILED;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }

  // Other processes of the suite read the file at any time: it is replaced whole, in one step,
  // and keeps its access rights; a read-only mark does not stop the save.
  Norvel::ReplaceOptions options;
  options.overwriteReadOnly = true;
  const Norvel::ReplaceResult result = Norvel::replaceFileContent(path, file, options);
  return result.ok() ? ERROR_SUCCESS : result.error;
}

// No match and a query that fails both give ERROR_INVALID_DATA. Relative paths start at the
// current node.
DWORD CQvXMLBase::SelectSingleNode(const wchar_t* xpath, IXMLDOMNode** place) {
  if (xpath == nullptr || place == nullptr) return ERROR_INVALID_PARAMETER;
  *place = nullptr;
  if (!node_) return ERROR_INVALID_DATA;
  try {
    Norvel::UniqueBstr query = Norvel::UniqueBstr::from(xpath);
    Norvel::ComPtr<IXMLDOMNode> found;
    if (node_->selectSingleNode(query.get(), found.put()) != S_OK || !found) return ERROR_INVALID_DATA;
    *place = found.detach();
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

// Unlike SelectSingleNode, no match is a success, with a null list and a count of 0. The caller
// frees a returned list with ReleaseList.
DWORD CQvXMLBase::SelectNodes(const wchar_t* xpath, CQvXMLBase*** list, DWORD* count) {
  if (xpath == nullptr || list == nullptr || count == nullptr) return ERROR_INVALID_PARAMETER;
  *list = nullptr;
  *count = 0;
  if (!node_) return ERROR_INVALID_DATA;
  try {
    Norvel::UniqueBstr query = Norvel::UniqueBstr::from(xpath);
    Norvel::ComPtr<IXMLDOMNodeList> nodes;
    if (FAILED(node_->selectNodes(query.get(), nodes.put())) || !nodes) return ERROR_INVALID_DATA;
    long length = 0;
    if (FAILED(nodes->get_length(&length)) || length < 0) return ERROR_INVALID_DATA;
    if (length == 0) return ERROR_SUCCESS;
    // The trailing parentheses set each entry to null, so that ReleaseList can walk the whole
    // array when a wrapper in the middle fails.
    auto** wrappers = new (std::nothrow) CQvXMLBase*[length]();
    if (wrappers == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    for (long i = 0; i < length; ++i) {
      Norvel::ComPtr<IXMLDOMNode> item;
      if (nodes->get_item(i, item.put()) != S_OK || !item || !CreateFromNode(item.get(), &wrappers[i])) {
        ReleaseList(wrappers, static_cast<DWORD>(length));
        return ERROR_INVALID_DATA;
      }
    }
    *list = wrappers;
    *count = static_cast<DWORD>(length);
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

// The size is in bytes, not characters. With a null buffer, a value of "abc" sets it to 3 * 2 + 2
// = 8, terminator included, and returns ERROR_NOT_ENOUGH_MEMORY; on success it is not updated.
DWORD CQvXMLBase::GetAttribute(const wchar_t* name, wchar_t* buffer, DWORD* size) {
  if (name == nullptr || size == nullptr) return ERROR_INVALID_PARAMETER;
  if (!node_) return ERROR_INVALID_DATA;
  DOMNodeType type = NODE_INVALID;
  if (FAILED(node_->get_nodeType(&type)) || type != NODE_ELEMENT) return ERROR_INVALID_DATA;
  Norvel::ComPtr<IXMLDOMElement> element;
  if (FAILED(node_.as(kIidXmlElement, element)) || !element) return ERROR_INVALID_DATA;
  try {
    Norvel::UniqueBstr attribute = Norvel::UniqueBstr::from(name);
    Norvel::UniqueVariant value;
    // For a missing attribute MSXML returns S_FALSE and a null variant, so this ends in
    // ERROR_INVALID_DATA, while an attribute with an empty value is read normally.
    if (element->getAttribute(attribute.get(), value.put()) != S_OK || V_VT(&value.get()) != VT_BSTR) {
      return ERROR_INVALID_DATA;
    }
    const BSTR text = V_BSTR(&value.get());
    const DWORD length = text != nullptr ? SysStringLen(text) : 0;
    if (buffer == nullptr || *size / 2 < length) {
      *size = length * 2 + 2;
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    return static_cast<DWORD>(StringCchCopyNW(buffer, *size / 2, text != nullptr ? text : L"", length));
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

// Changes the document in memory; a file sees it only after SaveEncryptedFile. A null value is
// stored as an empty string, not as a removal.
DWORD CQvXMLBase::SetAttribute(const wchar_t* name, const wchar_t* value) {
  if (name == nullptr) return ERROR_INVALID_PARAMETER;
  if (!node_) return ERROR_INVALID_DATA;
  Norvel::ComPtr<IXMLDOMElement> element;
  if (FAILED(node_.as(kIidXmlElement, element)) || !element) return ERROR_INVALID_DATA;
  try {
    Norvel::UniqueBstr attribute = Norvel::UniqueBstr::from(name);
    Norvel::UniqueVariant text;
    V_VT(text.addressOf()) = VT_BSTR;
    // The string's ownership moves to the variant, which frees it.
    V_BSTR(text.addressOf()) = Norvel::UniqueBstr::from(value != nullptr ? value : L"").release();
    if (element->setAttribute(attribute.get(), text.get()) != S_OK) return ERROR_INVALID_DATA;
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

// Needs a current node as parent, so it cannot give an empty document its root. The caller owns
// the returned wrapper.
DWORD CQvXMLBase::CreateChild(const wchar_t* name, CQvXMLBase** child) {
  if (name == nullptr || child == nullptr) return ERROR_INVALID_PARAMETER;
  *child = nullptr;
  if (!node_ || !document_) return ERROR_INVALID_DATA;
  try {
    Norvel::UniqueBstr tag = Norvel::UniqueBstr::from(name);
    Norvel::ComPtr<IXMLDOMElement> element;
    // The new element belongs to the document but has no place in the tree until appendChild puts
    // it last among the node's children.
    if (document_->createElement(tag.get(), element.put()) != S_OK || !element) return ERROR_INVALID_DATA;
    Norvel::ComPtr<IXMLDOMNode> added;
    if (node_->appendChild(element.get(), added.put()) != S_OK || !added) return ERROR_INVALID_DATA;
    if (!CreateFromNode(added.get(), child)) {
      Norvel::ComPtr<IXMLDOMNode> removed;
      // Without a wrapper the caller could not reach the new element, so it is taken out again and
      // a failed call leaves the tree as it was.
      node_->removeChild(added.get(), removed.put());
      return ERROR_INVALID_DATA;
    }
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}
