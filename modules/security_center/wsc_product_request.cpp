#include "wsc_product_request.h"

#include "runtime/json2cpp_utils.h"
#include "runtime/json_formatter.h"

namespace Norvel {
namespace {
// The member readers' reports of this module go to the process logger.
const bool kReadersReport = (Json2CppUtils::setLogHook(&Json2CppUtils::recordHook()), true);
}  // namespace

bool parseWscProductRequest(const std::wstring& payload, WscProductRequest& record) {
  JSONFormatter::Document document;
  if (!parseJsonText(payload, document)) return false;
  Json2CppUtils::fromJsonMember(document, L"name", record.name);
  Json2CppUtils::fromJsonMember(document, L"display", record.display);
  Json2CppUtils::fromJsonMember(document, L"state", record.state);
  Json2CppUtils::fromJsonMember(document, L"sign_up_to_date", record.sign_up_to_date);
  Json2CppUtils::fromJsonMember(document, L"remediation", record.remediation);
  return true;
}

void resultToJson(int32_t result, std::wstring& text) {
  JSONFormatter answer;
  answer.setInt(L"result", result);
  text = answer.toString();
}

std::wstring collectLogsPayload(const std::wstring& name) {
  JSONFormatter request;
  request.setString(L"Problem", L"WscProduct" + name + L"StatusFailure");
  request.setString(L"coolingperiod", L"24");
  request.setString(L"throttlingpercent", L"1");
  request.setString(L"logstocollect", L"9,1,0");
  return request.toString();
}

}  // namespace Norvel
