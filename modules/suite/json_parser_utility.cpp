#include "suite/json_parser_utility.h"

namespace CloudEnlist {

bool JSONParserUtility::InitJsonDocument(const std::wstring& text, Document& document) {
  return Norvel::parseJsonText(text, document);
}

bool JSONParserUtility::InitJsonObject(const std::wstring& text, Document& document) {
  return InitJsonDocument(text, document) && document.IsObject();
}

}  // namespace CloudEnlist
