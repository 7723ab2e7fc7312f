// The reader document holder and node wrapper of the suite's settings documents: a holder of one
// MSXML DOM document (replaced by Attach, guarded by its own lock) and a wrapper of one node with
// its attributes, both reference counted. Every load passes the one prolog check first (a
// document type declaration is refused), and a file is read by us, never handed to MSXML.
//
// Results are HRESULTs. Each holder initialises COM (apartment model) for its own life on the
// thread that creates it and undoes only what it did, so it is released on that thread.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <memory>

#include "base/com_owners.h"
#include "suite/qv_xml_base.h"

// The reference count of the holder and the node wrapper (released with ReleaseXmlObject).
class CQvXMLBase2 : public CQvRefCount {};

class CQvXMLNode : public CQvXMLBase2 {
 public:
  // Takes a reference to the node and asks it for its attribute map.
  explicit CQvXMLNode(IXMLDOMNode* node);
  ~CQvXMLNode() override;

  // The node's text into `buffer` (`size` in bytes): a text shorter than size / 2 characters is
  // copied; else the size needed (characters x 2 + 2) and STRSAFE_E_INSUFFICIENT_BUFFER. No text
  // at all: 0 with the buffer untouched. E_INVALIDARG without a node or size.
  HRESULT GetText(wchar_t* buffer, DWORD* size);
  // The first node the XPath selects below this one, in a new wrapper (count 1): E_FAIL when
  // nothing matches; E_INVALIDARG for no XPath or place.
  HRESULT SelectSingleNode(const wchar_t* xpath, CQvXMLNode** place);

 private:
  Norvel::ComPtr<IXMLDOMNode> node_;
  Norvel::ComPtr<IXMLDOMNamedNodeMap> attributes_;
};

class CQvXMLutl : public CQvXMLBase2 {
 public:
  // A new holder (count 1) with a new document; the creation's error and null otherwise.
  static HRESULT Create(CQvXMLutl** place);

  // XML text, or (isFile) the file of that path: 0 when it parsed; E_INVALIDARG for no text;
  // E_FAIL for a document type declaration or text that does not parse; a file that cannot be
  // read gives its error.
  virtual HRESULT Load(const wchar_t* text, BOOL isFile);
  // Not supported: 87 for null, else E_FAIL.
  virtual HRESULT Reserved(void* argument);
  virtual HRESULT Initialize();
  virtual HRESULT Uninitialize();
  // Holds `document` (with a reference) in place of the one held; 0.
  virtual HRESULT Attach(IXMLDOMDocument* document);
  // The held document with a new reference: E_FAIL when none, E_INVALIDARG for no place.
  virtual HRESULT GetDocument(IXMLDOMDocument** place);
  virtual HRESULT Close();

  // The first node the XPath selects in the document, in a new wrapper (count 1): E_FAIL when
  // nothing matches; E_INVALIDARG for no XPath or place.
  HRESULT SelectSingleNode(const wchar_t* xpath, CQvXMLNode** place);

 protected:
  CQvXMLutl() = default;
  ~CQvXMLutl() override;

 private:
  HRESULT createDocument(Norvel::ComPtr<IXMLDOMDocument>& document);

  CRITICAL_SECTION lock_{};
  bool lockReady_ = false;
  Norvel::ComPtr<IXMLDOMDocument> document_;
  bool comInitialised_ = false;
};

// One reference to a holder or node wrapper, released at the end of its owner's life.
using QvXmlUtlPtr = std::unique_ptr<CQvXMLutl, QvXmlRelease>;
using QvXmlNodePtr = std::unique_ptr<CQvXMLNode, QvXmlRelease>;
