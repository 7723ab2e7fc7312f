// The one check of the shared XML document wrapper before any load (text, file or scrambled
// buffer): a document whose prolog declares a document type, or whose XML declaration names
// an encoding other than UTF-8 or UTF-16, is refused. MSXML expands the entities of a DTD and
// may fetch external ones; Wine's MSXML ignores ProhibitDTD, so the wrapper decides itself.
// An encoding such as UTF-7 would let a document hide its DOCTYPE from this check (it is read
// as the declaration says only by MSXML). A "<!DOCTYPE" after the root element has begun
// (inside CDATA or text) is content and passes.
#pragma once

#include <string>

namespace Norvel {
namespace Xml {

// True when, before the root element, the text holds "<!DOCTYPE" (any case), after an optional
// byte-order mark and any white space, XML declaration, processing instructions and comments.
bool declaresDocumentType(const std::wstring& text);

// True when an XML declaration of the prolog names an encoding other than UTF-8 or UTF-16 (any
// case), or carries an encoding that cannot be read (no "=" or no quoted value).
bool declaresOtherEncoding(const std::wstring& text);

// Either of the two: the document is refused before MSXML sees it.
bool refusedProlog(const std::wstring& text);

}  // namespace Xml
}  // namespace Norvel
