/*
 * Loads settings XML into an MSXML document and answers XPath queries with node wrappers. Create
 * builds the holder and has Initialize set up its lock and a first document, which Attach can
 * replace later. Load and SelectSingleNode each fetch the document through GetDocument, so they
 * work on a reference of their own and hold the lock only for that fetch. A load parses into the
 * document already held, so later queries see its content.
 */
#include "suite/qv_xml_utl.h"

#include <strsafe.h>

#include <new>
#include <string>
#include <vector>

#include "runtime/kept_class_objects.h"
#include "suite/qv_xml_base.h"
#include "suite/xml_prolog_check.h"

namespace {

const IID kIidXmlDocument = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// The document classes in the order tried: MSXML 3.0, MSXML 4.0, the version-independent one.
const CLSID kDocumentClasses[] = {
    {0xF6D90F11, 0x9C73, 0x11D3, {0xB3, 0x2E, 0x00, 0xC0, 0x4F, 0x99, 0x0B, 0xB4}},
    {0x88D969C0, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}},
    {0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}},
};

// Holds the section for a scope, so every return path leaves it. The section must outlive the
// guard.
class Lock {
 public:
  explicit Lock(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
  ~Lock() { LeaveCriticalSection(&section_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  CRITICAL_SECTION& section_;
};

// Shared by the node and document queries, since a document is itself a node. The caller checks
// the arguments; `place` is written only on success.
HRESULT selectInto(IXMLDOMNode* from, const wchar_t* xpath, CQvXMLNode** place) {
  Norvel::UniqueBstr query = Norvel::UniqueBstr::from(xpath);
  Norvel::ComPtr<IXMLDOMNode> found;
  HRESULT hr = from->selectSingleNode(query.get(), found.put());
  if (FAILED(hr)) return hr;
  // A query without a match is no failed call: MSXML gives S_FALSE and a null node, so the pointer
  // is tested as well.
  if (!found) return E_FAIL;
  auto* node = new (std::nothrow) CQvXMLNode(found.get());
  if (node == nullptr) return E_FAIL;
  *place = node;
  return hr;
}

}  // namespace

CQvXMLNode::CQvXMLNode(IXMLDOMNode* node) {
  node_ = Norvel::ComPtr<IXMLDOMNode>(node);
  if (node_) node_->get_attributes(attributes_.put());
}

CQvXMLNode::~CQvXMLNode() {
  attributes_.reset();
  node_.reset();
}

HRESULT CQvXMLNode::GetText(wchar_t* buffer, DWORD* size) {
  if (!node_ || size == nullptr) return E_INVALIDARG;
  Norvel::UniqueBstr text;
  HRESULT hr = node_->get_text(text.put());
  if (FAILED(hr)) return hr;
  if (text.get() == nullptr) return S_OK;
  const size_t length = SysStringLen(text.get());
  // The strict comparison leaves room for the terminator. For "abc", 8 bytes hold 4 characters and
  // 3 < 4 copies; with 6 bytes 3 < 3 fails, and the size handed back is 3 * 2 + 2 = 8.
  if (buffer != nullptr && length < *size / 2) return StringCchCopyW(buffer, *size / 2, text.get());
  *size = static_cast<DWORD>(length * 2 + 2);
  return STRSAFE_E_INSUFFICIENT_BUFFER;
}

HRESULT CQvXMLNode::SelectSingleNode(const wchar_t* xpath, CQvXMLNode** place) {
  if (xpath == nullptr || place == nullptr || !node_) return E_INVALIDARG;
  return selectInto(node_.get(), xpath, place);
}

HRESULT CQvXMLutl::Create(CQvXMLutl** place) {
  if (place == nullptr) return E_INVALIDARG;
  *place = nullptr;
  auto* holder = new (std::nothrow) CQvXMLutl();
  if (holder == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = holder->Initialize();
  if (FAILED(hr)) {
    // The count is still 1, so this destroys the holder, and the destructor undoes whatever part
    // of Initialize was done.
    holder->Release();
    return hr;
  }
  *place = holder;
  return S_OK;
}

CQvXMLutl::~CQvXMLutl() {
  if (lockReady_) {
    Close();
    DeleteCriticalSection(&lock_);
    lockReady_ = false;
  }
  // Members are destroyed only after this body, so the document is released here, while COM is
  // still initialised on the thread.
  document_.reset();
  if (comInitialised_) CoUninitialize();
}

HRESULT CQvXMLutl::createDocument(Norvel::ComPtr<IXMLDOMDocument>& document) {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE means COM was already initialised on this thread, yet it too needs a matching
  // CoUninitialize. RPC_E_CHANGED_MODE means the thread has the other apartment model: COM is
  // usable, but nothing was added that must be undone.
  if (hr == S_OK || hr == S_FALSE) {
    comInitialised_ = true;
  } else if (hr != RPC_E_CHANGED_MODE) {
    return hr;
  }
  // The first class that yields a document wins; when none does, the error of the last one tried
  // is returned.
  for (const CLSID& documentClass : kDocumentClasses) {
    document.reset();
    hr = Norvel::createKeptInstance(documentClass, CLSCTX_ALL, kIidXmlDocument, document.putVoid());
    if (SUCCEEDED(hr) && document) break;
  }
  if (FAILED(hr)) return hr;
  if (!document) return E_FAIL;
  QvXml::secureDocument(document.get());
  return hr;
}

HRESULT CQvXMLutl::Initialize() {
  // The lock must exist before Attach, which refuses to work without it.
  if (!lockReady_) {
    InitializeCriticalSection(&lock_);
    lockReady_ = true;
  }
  Norvel::ComPtr<IXMLDOMDocument> document;
  HRESULT hr = createDocument(document);
  if (FAILED(hr)) return hr;
  if (!document) return E_FAIL;
  return Attach(document.get());
}

HRESULT CQvXMLutl::Uninitialize() {
  if (!lockReady_) return S_OK;
  Close();
  DeleteCriticalSection(&lock_);
  lockReady_ = false;
  return S_OK;
}

HRESULT CQvXMLutl::Attach(IXMLDOMDocument* document) {
  if (!lockReady_) return E_FAIL;
  Lock guard(lock_);
  // Close enters the same lock again, which a critical section allows to the thread that owns it.
  Close();
  document_ = Norvel::ComPtr<IXMLDOMDocument>(document);
  return S_OK;
}

HRESULT CQvXMLutl::GetDocument(IXMLDOMDocument** place) {
  if (place == nullptr) return E_INVALIDARG;
  *place = nullptr;
  if (!lockReady_) return E_FAIL;
  Lock guard(lock_);
  if (!document_) return E_FAIL;
  // The reference is added under the lock, so an Attach or Close on another thread cannot release
  // the document before the caller owns its share.
  document_->AddRef();
  *place = document_.get();
  return S_OK;
}

HRESULT CQvXMLutl::Close() {
  if (!lockReady_) return S_OK;
  Lock guard(lock_);
  document_.reset();
  return S_OK;
}

HRESULT CQvXMLutl::Reserved(void* argument) { return argument == nullptr ? ERROR_INVALID_PARAMETER : E_FAIL; }

HRESULT CQvXMLutl::Load(const wchar_t* text, BOOL isFile) {
  if (text == nullptr || *text == L'\0') return E_INVALIDARG;
  Norvel::ComPtr<IXMLDOMDocument> document;
  HRESULT hr = GetDocument(document.put());
  if (FAILED(hr) || !document) return FAILED(hr) ? hr : E_FAIL;
  try {
    VARIANT_BOOL success = VARIANT_FALSE;
    if (isFile) {
      std::vector<BYTE> bytes;
      DWORD status = QvXml::readWholeFile(text, bytes);
      if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
      if (bytes.empty() || QvXml::bytesRefused(bytes.data(), bytes.size())) return E_FAIL;
      hr = QvXml::loadBytes(document.get(), bytes.data(), bytes.size(), &success);
    } else {
      if (Norvel::Xml::refusedProlog(text)) return E_FAIL;
      Norvel::UniqueBstr xml = Norvel::UniqueBstr::from(text);
      hr = document->loadXML(xml.get(), &success);
    }
    // MSXML reports text that does not parse as S_FALSE, which SUCCEEDED would accept, so exactly
    // S_OK and a true flag are required.
    return hr == S_OK && success == VARIANT_TRUE ? S_OK : E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CQvXMLutl::SelectSingleNode(const wchar_t* xpath, CQvXMLNode** place) {
  if (xpath == nullptr || place == nullptr) return E_INVALIDARG;
  *place = nullptr;
  Norvel::ComPtr<IXMLDOMDocument> document;
  HRESULT hr = GetDocument(document.put());
  if (FAILED(hr)) return hr;
  return selectInto(document.get(), xpath, place);
}
