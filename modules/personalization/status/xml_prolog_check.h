// The one check of the shared XML document wrapper before any load (text, file or scrambled
// buffer): a document whose prolog declares a document type is refused. MSXML expands the
// entities of a DTD and may fetch external ones; Wine's MSXML ignores ProhibitDTD, so the
// wrapper decides itself. A "<!DOCTYPE" after the root element has begun (inside CDATA or
// text) is content and passes.
#pragma once

#include <string>

namespace Norvel {
namespace Xml {

// True when, before the root element, the text holds "<!DOCTYPE" (any case), after an optional
// byte-order mark and any white space, XML declaration, processing instructions and comments.
bool declaresDocumentType(const std::wstring& text);

}  // namespace Xml
}  // namespace Norvel
