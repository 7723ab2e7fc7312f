// JSON documents of the enrollment module (and the culture change's payloads), parsed under the
// framework formatter's rules.
#pragma once

#include <string>

#include "runtime/json_formatter.h"

namespace CloudEnlist {

class JSONParserUtility {
 public:
  using Document = Norvel::JSONFormatter::Document;

  // Parses `text` (any root) into `document` under the formatter's bounds of size and depth and
  // its refusal of unpaired surrogates; false when the text is refused.
  static bool InitJsonDocument(const std::wstring& text, Document& document);
  // True when `text` parses so and its root is an object.
  static bool InitJsonObject(const std::wstring& text, Document& document);
};

}  // namespace CloudEnlist
