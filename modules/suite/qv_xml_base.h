// The suite's XML document wrapper: one MSXML DOM document and one node of it (for a loaded
// document its root element), reference counted. It reads and writes the suite's scrambled XML
// files, selects nodes with XPath, reads and writes attributes and appends child elements.
//
// Scrambled XML file (little-endian):
//   0  magic "LMXM" (0x4D584D4C)       4  0 (not read)
//   8  payload length (file size - 32) 12 0 (not read)
//  16  MD5 of the payload as stored
//  32  the XML document, scrambled under ScramblerKeys::xmlFileKey(); its encoding is what its
//      declaration or byte order mark says
// Other processes of the suite read and write the same files.
//
// Every document is outside input: text or a file whose prolog declares a document type is
// refused before MSXML sees it, and so is one whose XML declaration names an encoding other than
// UTF-8 or UTF-16 (suite/xml_prolog_check.h; MSXML's own switches, "ProhibitDTD" and
// "ResolveExternals", are set on every document too, but do nothing under some platforms), and a
// path is read as a file, never handed to MSXML, which would also fetch URLs.
//
// Results are Win32 codes: 0; 8 a value too long for its buffer, or a document that cannot be
// created; 13 bad data, a missing node or a failed DOM call; 14 out of memory; 87 a bad
// argument or a text that does not parse; 6001 unscrambling failed. Each object initialises
// COM on the thread that creates it and undoes that when it goes, so it is released on that
// thread.
#pragma once

#include <windows.h>
#include <msxml2.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/com_owners.h"

class CQvRefCount {
 public:
  CQvRefCount() = default;
  virtual ~CQvRefCount() = default;
  CQvRefCount(const CQvRefCount&) = delete;
  CQvRefCount& operator=(const CQvRefCount&) = delete;

  long AddRef() { return ++count_; }
  // The new count; the object is destroyed when it reaches 0.
  long Release();

 private:
  std::atomic<long> count_{1};
};

// Release of any of these objects; 0 for null.
long ReleaseXmlObject(CQvRefCount* object);

// Why a scrambled file did not load: kNone after a load that succeeded; kAbsent when no file
// (or no folder) of that path exists; kDamaged when the bytes read are no document (a file of
// no more than its header, a bad magic, length or digest, a payload that does not parse or
// declares a document type); kUnreadable for every other failure (sharing violation, access
// denied, a failed read, memory or the parser's own failure), which says nothing of the file.
enum class QvXmlFileFault { kNone, kAbsent, kDamaged, kUnreadable };

class CQvXMLBase : public CQvRefCount {
 public:
  // A new wrapper (count 1) with a new, empty document: false when none can be made.
  static BOOL Create(CQvXMLBase** place);
  // A new wrapper (count 1) of `node` and its document.
  static BOOL CreateFromNode(IXMLDOMNode* node, CQvXMLBase** place);
  // Releases every wrapper of a list that SelectNodes gave and the list itself.
  static void ReleaseList(CQvXMLBase** list, DWORD count);

  // Parses XML text (isFile false) or reads the file of that path (isFile true); the root
  // element becomes the node. 13 without a document; 87 for no text, a document type
  // declaration, text that does not parse or a document without root; a file that cannot be
  // read gives its error.
  DWORD Load(const wchar_t* text, DWORD reserved, BOOL isFile);
  // The scrambled file: its error when it cannot be opened or read; 13 for a file of 32 bytes
  // or less; then as LoadEncryptedBuffer.
  DWORD LoadEncryptedFile(const wchar_t* path);
  // The same, telling where a failed load stopped: at a file that is not there, at bytes that
  // are no document (header, digest, unscrambled text), or at anything else (the file could not
  // be opened or read, memory ran out): see QvXmlFileFault.
  DWORD LoadEncryptedFile(const wchar_t* path, QvXmlFileFault& fault);
  // 87 for no data or fewer than 32 bytes; 13 for a bad magic, length or digest and for a
  // document type declaration; 6001 when it cannot be unscrambled; the result of MSXML's load
  // when the payload does not parse (S_FALSE, 1; E_FAIL under Wine).
  DWORD LoadEncryptedBuffer(const BYTE* data, DWORD length);
  // Writes the document as a scrambled file through the framework's atomic replace
  // (base/file_replace.h): a temporary file beside the target, flushed, then put in its place;
  // the target keeps its access rights, a read-only one is replaced too, a folder of that name
  // fails (5), and a file that holds the same bytes already is left as it is. On any failure the
  // previous file stays whole. 87 without a document or path; otherwise the error of the failed
  // step.
  DWORD SaveEncryptedFile(const wchar_t* path);

  // The first node the XPath selects below the node, with a reference for the caller. 87 for
  // no XPath or place; 13 for no node, a failed query or no match.
  DWORD SelectSingleNode(const wchar_t* xpath, IXMLDOMNode** place);
  // Every node the XPath selects below the node, in document order, each in a wrapper of its
  // own (list and count are null and 0 for no match). 87 for no XPath, list or count; 13 for
  // no node or a failed query; 8 out of memory.
  DWORD SelectNodes(const wchar_t* xpath, CQvXMLBase*** list, DWORD* count);

  // Attribute of the node, which must be an element (else 13, as for a missing attribute).
  // `size` in bytes: a value shorter than size / 2 characters is copied (0); one of exactly
  // size / 2 characters gives 0x8007007A and a cut copy; a longer one (or no buffer) gives 8
  // with the size needed (characters x 2 + 2). 87 for no name or size.
  DWORD GetAttribute(const wchar_t* name, wchar_t* buffer, DWORD* size);
  // 0; 87 for no name; 13 when the node is no element or the DOM refuses.
  DWORD SetAttribute(const wchar_t* name, const wchar_t* value);
  // Appends a new element of that name as the node's last child: 0 with the child's wrapper;
  // 87 for no name or place; 13 when the DOM refuses.
  DWORD CreateChild(const wchar_t* name, CQvXMLBase** child);

  // The wrapped node and document (no reference added).
  IXMLDOMNode* GetNode() const { return node_.get(); }
  IXMLDOMDocument* GetDocument() const { return document_.get(); }

 protected:
  CQvXMLBase() = default;
  ~CQvXMLBase() override;

 private:
  static BOOL make(IXMLDOMNode* node, CQvXMLBase** place);
  BOOL Init(IXMLDOMNode* node);
  DWORD loadFromBytes(const BYTE* data, size_t length, DWORD parseFailure, QvXmlFileFault* fault = nullptr);
  DWORD loadScrambled(const BYTE* data, DWORD length, QvXmlFileFault* fault);
  DWORD takeRootElement(DWORD noRoot);

  bool comInitialised_ = false;
  Norvel::ComPtr<IXMLDOMDocument> document_;
  Norvel::ComPtr<IXMLDOMNode> node_;
};

// One reference to a wrapper, released at the end of its owner's life.
struct QvXmlRelease {
  void operator()(CQvRefCount* object) const { ReleaseXmlObject(object); }
};
using QvXmlPtr = std::unique_ptr<CQvXMLBase, QvXmlRelease>;

// The wrappers of one SelectNodes, released together.
class QvXmlList {
 public:
  QvXmlList() = default;
  ~QvXmlList() { reset(); }
  QvXmlList(const QvXmlList&) = delete;
  QvXmlList& operator=(const QvXmlList&) = delete;
  CQvXMLBase*** putItems() {
    reset();
    return &items_;
  }
  DWORD* putCount() { return &count_; }
  void reset() {
    CQvXMLBase::ReleaseList(items_, count_);
    items_ = nullptr;
    count_ = 0;
  }
  DWORD size() const { return count_; }
  CQvXMLBase* operator[](DWORD i) const { return items_[i]; }

 private:
  CQvXMLBase** items_ = nullptr;
  DWORD count_ = 0;
};

namespace QvXml {
// Builds the scrambled file's bytes of a serialised document; false when scrambling fails.
bool buildScrambledFile(const std::string& payload, std::string& file);
// The whole file (read and write sharing): a Win32 status.
DWORD readWholeFile(const wchar_t* path, std::vector<BYTE>& bytes);
// The prolog of the bytes (UTF-16 by its byte order mark or first "<", else UTF-8, else byte by
// byte) declares a document type or an encoding other than UTF-8 or UTF-16.
bool bytesRefused(const BYTE* data, size_t length);
// Sets up a new or borrowed document as every document of the wrapper is: validation on,
// external resources off, synchronous loading, and the parser's "ProhibitDTD" on and
// "ResolveExternals" off where it has them.
void secureDocument(IXMLDOMDocument* document);
// MSXML's load of the bytes as a stream: its HRESULT (E_OUTOFMEMORY when no stream can be made)
// and whether it parsed.
HRESULT loadBytes(IXMLDOMDocument* document, const BYTE* data, size_t length, VARIANT_BOOL* success);
}  // namespace QvXml
