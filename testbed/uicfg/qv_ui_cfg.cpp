// Stand-in for the suite's UI configuration component (QvUiCfg.dll, in-process, ThreadingModel
// Both): its configuration object opens a plain XML file (UTF-8, or UTF-16 with its byte-order
// mark; a document type is refused) over MSXML3 with XPath queries; the document answers a
// query with the attributes, or the text, of the first node it selects, and with
// HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when it selects none. A file that is missing, unreadable
// or no XML fails the opening. Its class object is a plain class factory and the suite's
// validating one (the framework's validated creation asks for that).
#include <windows.h>
#include <msxml2.h>
#include <olectl.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/com_owners.h"
#include "base/unique_handle.h"
#include "com_registration.h"
#include "qv_ui_config_com.h"
#include "suite/xml_prolog_check.h"

namespace {

// MSXML3's DOMDocument30, and IXMLDOMDocument2 (missing from mingw's libuuid).
constexpr CLSID kDomDocument30 = {0xF5078F32, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
constexpr IID kIID_IXMLDOMDocument2 = {0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
// A file of exactly 1048576 bytes still passes, since readText refuses only larger ones. The limit
// also keeps the later casts of the size to DWORD and int in range.
constexpr DWORD kMaxFileBytes = 1024 * 1024;

HMODULE g_module = nullptr;
// Counts the live Configuration and Document objects through Object's constructor and destructor;
// DllCanUnloadNow reads it. The static class object is not counted.
std::atomic<long> g_objects{0};

// The IUnknown part shared by Configuration and Document. Each answers for IUnknown and for the
// one interface its ownIid names, and deletes itself with its last reference.
template <typename Interface>
class Object : public Interface {
 public:
  Object() { ++g_objects; }
  // Virtual because Release deletes through this base: a Document must still run its own
  // destructor to let go of its DOM.
  virtual ~Object() { --g_objects; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, ownIid())) return E_NOINTERFACE;
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local, because after the decrement the object may be deleted and its
    // members can no longer be read.
    long left = --references_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 protected:
  virtual const IID& ownIid() const = 0;

 private:
  // Starts at 1, the creator's own reference. OpenConfiguration passes that one on to its caller,
  // while CreateValidatedObject drops it after its QueryInterface.
  std::atomic<long> references_{1};
};

// The file's text: UTF-16 after its byte-order mark, else UTF-8 (its mark dropped).
HRESULT readText(const wchar_t* path, std::wstring& text) {
  // Sharing for reading only keeps writers out while the handle is open, so the size taken below
  // still holds when the bytes are read.
  Norvel::UniqueFileHandle file(
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return HRESULT_FROM_WIN32(GetLastError());
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return HRESULT_FROM_WIN32(GetLastError());
  if (size.QuadPart > kMaxFileBytes) return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
  std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  // An empty file skips the read and ends as empty text with S_OK, leaving the refusal to the XML
  // parser. A read that delivers fewer bytes than the size counts as a failure.
  if (!bytes.empty() && (!ReadFile(file.get(), &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                         read != bytes.size())) {
    return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
  }
  // The casts matter because char is signed here and 0xFF would compare as -1. Only the
  // little-endian mark is known: a file starting FE FF goes on to the UTF-8 path, where those
  // bytes are invalid.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    // The division counts whole UTF-16 units, so 7 bytes give (7 - 2) / 2 = 2 characters and the
    // odd last byte is left out.
    text.assign(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / sizeof(wchar_t));
    return S_OK;
  }
  // compare clamps its range to the string's length, so a file shorter than three bytes simply
  // compares unequal and starts at 0.
  size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  // This first call only measures. The flag makes a malformed sequence fail with 0 instead of
  // turning into replacement characters.
  int chars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data() + start,
                                  static_cast<int>(bytes.size() - start), nullptr, 0);
  // 0 is also the result for no input, so it is an error only when bytes follow the mark. A file
  // of just the three mark bytes gives empty text.
  if (chars <= 0 && bytes.size() > start) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  text.assign(static_cast<size_t>(chars > 0 ? chars : 0), L'\0');
  if (chars > 0) {
    MultiByteToWideChar(CP_UTF8, 0, bytes.data() + start, static_cast<int>(bytes.size() - start), &text[0], chars);
  }
  return S_OK;
}

// Holds one parsed DOM and stays usable after the Configuration that opened it is gone. Both
// queries go through select and then read the node it found.
class Document : public Object<IQvUiConfigDocument> {
 public:
  explicit Document(Norvel::ComPtr<IXMLDOMDocument> document) : document_(std::move(document)) {}

  HRESULT STDMETHODCALLTYPE GetNodeText(const wchar_t* xpath, BSTR* text) override {
    if (text == nullptr) return E_POINTER;
    *text = nullptr;
    Norvel::ComPtr<IXMLDOMNode> node;
    HRESULT hr = select(xpath, node);
    return FAILED(hr) ? hr : node->get_text(text);
  }

  HRESULT STDMETHODCALLTYPE GetNodeAttributes(const wchar_t* xpath, IXMLDOMNamedNodeMap** attributes) override {
    if (attributes == nullptr) return E_POINTER;
    *attributes = nullptr;
    Norvel::ComPtr<IXMLDOMNode> node;
    HRESULT hr = select(xpath, node);
    if (FAILED(hr)) return hr;
    hr = node->get_attributes(attributes);
    // A node that cannot carry attributes, such as a text node, yields a null map without a
    // failure code, so both are tested. An element without attributes still succeeds, with an
    // empty map.
    return hr == S_OK && *attributes != nullptr ? S_OK : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }

 protected:
  const IID& ownIid() const override { return IID_IQvUiConfigDocument; }

 private:
  HRESULT select(const wchar_t* xpath, Norvel::ComPtr<IXMLDOMNode>& node) {
    if (xpath == nullptr) return E_INVALIDARG;
    // No exception may cross a COM method, so whatever is thrown while the string is made becomes
    // an HRESULT.
    try {
      HRESULT hr = document_->selectSingleNode(Norvel::UniqueBstr::from(xpath).get(), node.put());
      if (FAILED(hr)) return hr;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    // A query that selects nothing answers S_FALSE, which FAILED lets through, so the node itself
    // decides.
    return node ? S_OK : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }

  Norvel::ComPtr<IXMLDOMDocument> document_;
};

// Keeps no state between calls: each opening reads the file, refuses a document type before any
// parser sees the text, then sets up a new DOM, parses and wraps it. The caller's pointer stays
// null unless all of that succeeds.
class Configuration : public Object<IQvUiConfig> {
 public:
  HRESULT STDMETHODCALLTYPE OpenConfiguration(const wchar_t* path, IQvUiConfigDocument** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (path == nullptr) return E_INVALIDARG;
    try {
      std::wstring text;
      HRESULT hr = readText(path, text);
      if (FAILED(hr)) return hr;
      // Wine's MSXML expands a DTD's entities whatever the properties say.
      if (Norvel::Xml::declaresDocumentType(text)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
      // setProperty belongs to IXMLDOMDocument2, not to the base document interface.
      Norvel::ComPtr<IXMLDOMDocument2> document;
      hr = CoCreateInstance(kDomDocument30, nullptr, CLSCTX_INPROC_SERVER, kIID_IXMLDOMDocument2, document.putVoid());
      if (FAILED(hr)) return hr;
      Norvel::UniqueVariant xpath;
      xpath.addressOf()->vt = VT_BSTR;
      // release() hands the string over to the variant, so the temporary owner does not free it as
      // well.
      xpath.addressOf()->bstrVal = Norvel::UniqueBstr::from(L"XPath").release();
      // MSXML3 reads queries as the older XSLPattern unless told otherwise. The choice stays with
      // the document, so it holds for the later queries in Document.
      document->setProperty(Norvel::UniqueBstr::from(L"SelectionLanguage").get(), xpath.get());
      // These settings govern the parse and so must come before loadXML.
      document->put_async(VARIANT_FALSE);
      document->put_resolveExternals(VARIANT_FALSE);
      document->put_validateOnParse(VARIANT_FALSE);
      VARIANT_BOOL loaded = VARIANT_FALSE;
      hr = document->loadXML(Norvel::UniqueBstr::from(text).get(), &loaded);
      // Malformed text is reported as S_FALSE with a false flag, so a FAILED test alone would
      // accept it.
      if (hr != S_OK || loaded != VARIANT_TRUE) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
      Norvel::ComPtr<IXMLDOMDocument> plain;
      hr = document.as(IID_IXMLDOMDocument, plain);
      if (FAILED(hr)) return hr;
      *out = new Document(std::move(plain));
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

 protected:
  const IID& ownIid() const override { return IID_IQvUiConfig; }
};

// The suite's validating class object: IUnknown, then the creation of an object by interface.
constexpr IID kValidatingFactoryIid = {0xFD542581, 0x722E, 0x45BE, {0xBE, 0xD4, 0x62, 0xA1, 0xBE, 0x46, 0xAF, 0x03}};
// Callers reach the method by its place in the vtable, directly after IUnknown's three, so nothing
// may be put before it.
struct IValidatingFactory : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateValidatedObject(REFIID iid, void** out) = 0;
};

// One static instance serves both creation interfaces, and both ways end in CreateValidatedObject.
class Factory : public IClassFactory, public IValidatingFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Both bases bring an IUnknown of their own. Answering with the IClassFactory one each time
    // keeps the object's COM identity a single pointer.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
    } else if (IsEqualIID(iid, kValidatingFactoryIid)) {
      *out = static_cast<IValidatingFactory*>(this);
    } else {
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  // Fixed answers, since the factory is static and must never be deleted; QueryInterface therefore
  // takes no reference either.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer != nullptr) {
      if (out != nullptr) *out = nullptr;
      return CLASS_E_NOAGGREGATION;
    }
    return CreateValidatedObject(iid, out);
  }
  HRESULT STDMETHODCALLTYPE CreateValidatedObject(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    auto* configuration = new (std::nothrow) Configuration();
    if (configuration == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = configuration->QueryInterface(iid, out);
    // Drops the creator's reference: after a successful query the count goes from 2 to 1 and the
    // caller owns the object, after a refused interface from 1 to 0 and it is deleted.
    configuration->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // Kept for DllRegisterServer, which needs the library's own module.
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_QvUiConfig)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, out);
}

extern "C" HRESULT __stdcall DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT __stdcall DllRegisterServer() {
  return StandInCom::registerInprocClasses(g_module, {&CLSID_QvUiConfig});
}

extern "C" HRESULT __stdcall DllUnregisterServer() {
  StandInCom::unregisterClasses({&CLSID_QvUiConfig});
  return S_OK;
}
