/*
 * Turns the details of one call into a JSON event, hands it to the cloud client over COM and logs
 * its progress locally. WriteNVBLogging collects the product build, process path and module name
 * through small helpers, nests them under "event" and "event_data", and sends the styled text as
 * one string. The discovery setup builds its own JSON argument with the same conversions. A client
 * is created for a single call and released on return, so nothing is kept between calls.
 */
#include "nvb_event_log.h"

#include <json/json.h>

#include <cstdio>
#include <ctime>
#include <sstream>

#include "base/com_owners.h"
#include "base/logging.h"
#include "base/unique_handle.h"
#include "runtime/own_module_file_name.h"
#include "runtime/trust_validator.h"
#include "services/public_api_service_helper.h"
#include "services/secret_mask.h"
#include "suite/suite_com.h"

namespace Norvel {

namespace {

constexpr wchar_t kSource[] = L"NVBLogging";

struct SeverityNames {
  const char* severity;
  const char* eventType;
};

// One code gives both names that go into the event: 4 becomes "error" with type "exception". A
// code outside 1 to 6 still produces an event, marked "unknown" and "log".
SeverityNames severityNames(uint32_t code) {
  switch (code) {
    case 1: return {"normal", "log"};
    case 2: return {"warning", "warning"};
    case 3: return {"information", "log"};
    case 4: return {"error", "exception"};
    case 5: return {"critical", "exception"};
    case 6: return {"exception", "log"};
    default: return {"unknown", "log"};
  }
}

std::wstring productBuild() {
  wchar_t buffer[260] = {};
  // One character is held back from the size offered: 518 of 520 bytes. Registry strings may be
  // stored without a terminator, and the zeroed last element then still ends the text.
  DWORD type = 0, size = sizeof buffer - sizeof(wchar_t);
  HKEY key = nullptr;
  UniqueHKey owner;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK\\AppInfo\\Substitute", 0, KEY_READ, owner.put()) !=
      ERROR_SUCCESS) {
    return std::wstring();
  }
  key = owner.get();
  if (RegQueryValueExW(key, L"build", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::wstring();
  }
  // The returned size usually counts the terminator, so the length is taken up to the first null:
  // "1234" stored in 10 bytes gives 4 characters, not 5.
  return std::wstring(buffer, wcsnlen(buffer, size / sizeof(wchar_t)));
}

std::wstring processPath() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // GetModuleFileNameW returns the buffer size when it had to cut the path, so a length of
  // MAX_PATH counts as failure and gives an empty text rather than a partial path.
  return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

}  // namespace

std::wstring intToWString(int64_t value) { return std::to_wstring(value); }
std::wstring uintToWString(uint64_t value) { return std::to_wstring(value); }
std::wstring doubleToWString(double value) {
  std::wostringstream out;
  // The stream's default format applies, so 1234567.0 comes out as 1.23457e+06.
  out << value;
  return out.str();
}

std::wstring jsonValueToString(const Json::Value& value) {
  // The stored type picks the matching accessor, so JsonCpp is not asked to turn one kind of value
  // into another.
  switch (value.type()) {
    case Json::intValue: return intToWString(value.asInt64());
    case Json::uintValue: return uintToWString(value.asUInt64());
    case Json::realValue: return doubleToWString(value.asDouble());
    case Json::stringValue: return Tessel::fromUtf8(value.asString(), kUnconvertedEmpty);
    case Json::booleanValue: return value.asBool() ? L"true" : L"false";
    default: return std::wstring();
  }
}

std::wstring styledJsonText(const Json::Value& value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // JsonCpp marks StyledWriter as deprecated, so the warning is silenced around these two lines
  // only. Another writer could lay the text out differently.
  Json::StyledWriter writer;
  const std::string text = writer.write(value);
#pragma GCC diagnostic pop
  return Tessel::fromUtf8(text, kUnconvertedEmpty);
}

std::wstring GetNVBDeviceID() {
  static const wchar_t kFunction[] = L"GetNVBDeviceID";
  ComPtr<IQvNVBClient> client;
  HRESULT hr = createValidatedInstance(CLSID_QvNVBClient, nullptr, CLSCTX_ALL, IID_IQvNVBClient, client.putVoid(), true);
  // A success code with no object is treated as a failure too, because the pointer is used right
  // below.
  if (FAILED(hr) || client.get() == nullptr) {
    NV_LOG_AS(4, L"NVBDeviceId", kFunction, L"Unable to create QvNVBClient instance, err=0x%x",
              static_cast<unsigned>(hr));
    return std::wstring();
  }
  auto appId = UniqueBstr::from(kCloudApplicationId);
  UniqueBstr id;
  hr = client->GetClientId(appId.get(), id.put());
  if (FAILED(hr)) {
    NV_LOG_AS(4, L"NVBDeviceId", kFunction, L"Failed in clientAPI->GetClientId,err= 0x%x", static_cast<unsigned>(hr));
    return std::wstring();
  }
  return id.str();
}

// A null method name, request or response becomes an empty string in the event, while its line in
// the local log is left out.
HRESULT WriteNVBLogging(const wchar_t* methodName, uint32_t severity, int32_t errorId, const wchar_t* request,
                        const wchar_t* response, const std::wstring& licenceKey) {
  static const wchar_t kFunction[] = L"WriteNVBLogging";
  NV_LOG_AS(1, kSource, kFunction, L"Enter WriteNVBLogging");
  const SeverityNames names = severityNames(severity);
  std::wstring applicationName = L"KYB ";
  applicationName += productBuild();
  char timestamp[17] = {};
  // Seconds since 1970 as decimal text; a 32-bit number needs at most 11 characters with its sign,
  // so it fits the 17 with the terminator.
  std::snprintf(timestamp, sizeof timestamp, "%d", static_cast<int>(static_cast<int32_t>(time(nullptr))));

  Json::Value data(Json::objectValue);
  data["ApplicationName"] = Tessel::toUtf8(applicationName, kUnconvertedEmpty);
  data["CallingApplication"] = Tessel::toUtf8(processPath(), kUnconvertedEmpty);
  data["Component"] = Tessel::toUtf8(ownModuleFileName(), kUnconvertedEmpty);
  data["MethodName"] = Tessel::toUtf8(methodName ? methodName : L"", kUnconvertedEmpty);
  data["Severity"] = names.severity;
  data["ErrorId"] = std::to_string(errorId);
  data["RequestContext"] = Tessel::toUtf8(request ? request : L"", kUnconvertedEmpty);
  data["ResponseContext"] = Tessel::toUtf8(response ? response : L"", kUnconvertedEmpty);
  data["StackTrace"] = "";
  Json::Value event(Json::objectValue);
  event["ApplicationId"] = Tessel::toUtf8(kCloudApplicationId, kUnconvertedEmpty);
  event["EventType"] = names.eventType;
  event["Timestamp"] = timestamp;
  event["event_data"] = data;
  Json::Value record(Json::objectValue);
  record["event"] = event;

  NV_LOG_AS(1, kSource, kFunction, L"WriteNVBLogging application name:%s", applicationName.c_str());
  if (methodName != nullptr) NV_LOG_AS(1, kSource, kFunction, L"WriteNVBLogging Method:%s", methodName);
  NV_LOG_AS(1, kSource, kFunction, L"WriteNVBLogging dwSeverity:%d", static_cast<int>(severity));
  if (request != nullptr) {
    NV_LOG_AS(1, kSource, kFunction, L"WriteNVBLogging szRequest:%s", SecretMask::maskRecord(request, {licenceKey}).c_str());
  }
  if (response != nullptr) {
    NV_LOG_AS(1, kSource, kFunction, L"WriteNVBLogging szResponse:%s", SecretMask::maskRecord(response, {licenceKey}).c_str());
  }

  HRESULT status = S_OK;
  ComPtr<IQvNVBClient> client;
  HRESULT hr = createValidatedInstance(CLSID_QvNVBClient, nullptr, CLSCTX_ALL, IID_IQvNVBClient, client.putVoid(), true);
  if (FAILED(hr) || client.get() == nullptr) {
    NV_LOG_AS(4, kSource, kFunction, L"Unable to create QvNVBClient instance. Error:%x", static_cast<unsigned>(hr));
    // If creation reported success but gave no object, E_FAIL stands in; returning that hr would
    // tell the caller the event had been accepted.
    status = FAILED(hr) ? hr : E_FAIL;
  } else {
    const std::wstring text = styledJsonText(record);
    auto eventText = UniqueBstr::from(text);
    hr = client->ReportEvent(eventText.get());
    if (SUCCEEDED(hr)) {
      NV_LOG_AS(1, kSource, kFunction, L"NVB Report Event:%s successfully", SecretMask::maskRecord(text, {licenceKey}).c_str());
    } else {
      NV_LOG_AS(4, kSource, kFunction, L"ReportEvent() call to NVB SDK failed. request:%s,  Error :%x",
                SecretMask::maskRecord(text, {licenceKey}).c_str(), static_cast<unsigned>(hr));
      status = hr;
    }
  }
  if (FAILED(status)) {
    NV_LOG_AS(4, kSource, kFunction, L"WriteNVBLogging failed with %d", static_cast<int>(status));
  } else {
    NV_LOG_AS(1, kSource, kFunction, L"Exit WriteNVBLogging.");
  }
  return status;
}

}  // namespace Norvel
