#include "plane_json.h"

#include <algorithm>

#include "base/logging.h"
#include "base/string_split.h"
#include "links/json_value_ops.h"
#include "services/secret_mask.h"

namespace CloudEnlist {
namespace {

// What the classic locale classes as space or blank.
constexpr wchar_t kWhiteSpace[] = L" \t\n\v\f\r";

std::wstring cleaned(std::wstring text) {
  text.erase(std::remove(text.begin(), text.end(), L'"'), text.end());
  const size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::wstring::npos) return std::wstring();
  const size_t last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace

ContextMap makeContextMap() {
  ContextMap map;
  map.max_load_factor(1.0f);
  map.reserve(8);
  return map;
}

bool ParsePlaneJsonToMap(const std::wstring& text, ContextMap& map) {
  const std::wstring inner = text.size() < 2 ? std::wstring() : text.substr(1, text.size() - 2);
  const std::vector<std::wstring> pieces = Tessel::splitString(inner, L',', true);
  if (pieces.empty()) {
    NV_LOG_NORMAL(L"CloudEnlist::ParsePlaneJsonToMap", L"Empty json, returning.");
    return false;
  }
  for (const std::wstring& piece : pieces) {
    const std::vector<std::wstring> parts = Tessel::splitString(piece, L':', true);
    if (parts.size() < 2) continue;  // the tail of a value that held a comma: no value
    map[cleaned(parts[0])] = cleaned(parts[1]);
  }
  return true;
}

std::wstring& BuildPlaneJson(std::wstring& output, const ContextMap& first, const ContextMap& second) {
  // Names up to their first U+0000, values whole; a name of the second map that the first has
  // too replaces its member under the replace rule, found through the builder's index.
  Norvel::JsonValueOps::Document document;
  auto& allocator = document.GetAllocator();
  Norvel::JsonValueOps::IndexedObjectBuilder builder(document, allocator);
  for (const ContextMap* map : {&first, &second}) {
    for (const auto& pair : *map) {
      Norvel::JsonValueOps::Value name(pair.first.c_str(), allocator);
      Norvel::JsonValueOps::Value value(pair.second.data(), static_cast<rapidjson::SizeType>(pair.second.size()),
                                        allocator);
      builder.set(name, value);
    }
  }
  output = Norvel::JsonValueOps::compactText(document);
  NV_LOG_NORMAL(L"CloudEnlist::BuildPlaneJson", L"Json for output: %s", Norvel::SecretMask::maskRecord(output).c_str());
  return output;
}

}  // namespace CloudEnlist
