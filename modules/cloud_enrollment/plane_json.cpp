#include "plane_json.h"

#include <algorithm>

#include "base/logging.h"
#include "base/string_split.h"
#include "services/secret_mask.h"
#include "runtime/json_formatter.h"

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
  Norvel::JSONFormatter json;
  for (const ContextMap* map : {&first, &second}) {
    for (const auto& pair : *map) json.setString(pair.first, pair.second);
  }
  output = json.toString();
  NV_LOG_NORMAL(L"CloudEnlist::BuildPlaneJson", L"Json for output: %s", Norvel::SecretMask::maskRecord(output).c_str());
  return output;
}

}  // namespace CloudEnlist
