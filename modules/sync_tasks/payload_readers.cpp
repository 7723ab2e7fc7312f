#include "payload_readers.h"

#include "base/logging.h"
#include "runtime/json2cpp_maps.h"
#include "plan_events_log.h"

namespace Norvel {
namespace {

const JSONFormatter::Value* memberOf(const PayloadDocument& document, const wchar_t* name) {
  if (!document.IsObject() || name == nullptr) return nullptr;
  auto found = document.FindMember(name);
  return found == document.MemberEnd() ? nullptr : &found->value;
}

}  // namespace

bool getBoolMember(const PayloadDocument& document, const wchar_t* name, bool& out) {
  const auto* value = memberOf(document, name);
  if (value == nullptr || !value->IsBool()) return false;
  out = value->GetBool();
  return true;
}

bool getUIntMember(const PayloadDocument& document, const wchar_t* name, uint32_t& out) {
  const auto* value = memberOf(document, name);
  if (value == nullptr || !value->IsInt()) return false;
  out = static_cast<uint32_t>(value->GetInt());
  return true;
}

bool getStringMember(const PayloadDocument& document, const wchar_t* name, std::wstring& out) {
  const auto* value = memberOf(document, name);
  if (value == nullptr) {
    PE_LOG(ETWLogging::LevelError, L"getStringMember", L"Failed to get string member %s, not found", name);
    return false;
  }
  if (!value->IsString()) {
    PE_LOG(ETWLogging::LevelError, L"getStringMember", L"Failed to get string member %s, not string type", name);
    return false;
  }
  out.assign(value->GetString(), value->GetStringLength());
  return true;
}

void logInvalidPayload(const wchar_t* function, int line, unsigned errorCode) {
  if (isLogLevelEnabled(ETWLogging::LevelError)) {
    writeLog(ETWLogging::LevelError, kPlanEventsSource, function, line, L"Payload is not valid JSON, %d",
             static_cast<int>(errorCode));
  }
}

bool parsePayloadLists(const std::wstring& payload, std::map<std::wstring, std::vector<std::wstring>>& lists) {
  PayloadDocument document;
  if (!parseJsonText(payload, document)) return false;
  return Json2CppUtils::fromJson(document, lists);
}

}  // namespace Norvel
