#include "set_enrollment_data.h"

#include "base/logging.h"
#include "links/json_value_ops.h"
#include "services/secret_mask.h"
#include "suite/json_parser_utility.h"

namespace CloudEnlist {

SetEnrollmentData::SetEnrollmentData(ClientFactory makeClient)
    : makeClient_(makeClient ? std::move(makeClient) : [] { return std::make_shared<NVBClientAPIWrapper>(); }) {}

void SetEnrollmentData::purgeEmptyValuesFromJson(std::wstring& text) {
  static const wchar_t kFunction[] = L"SetEnrollmentData::purgeEmptyValuesFromJson";
  NV_LOG_NORMAL(kFunction, L"Purge empty value string from json.");
  // The values are read as JSON: a value holding a colon, a comma or an escape stays whole,
  // and what is kept is written back with its escapes once.
  JSONParserUtility::Document document;
  if (!JSONParserUtility::InitJsonObject(text, document)) {
    NV_LOG_NORMAL(kFunction, L"Text is not a JSON object, returning.");
    return;
  }
  // One pass: the kept members go into a new object under the replace rule of a repeated name,
  // through the builder's index (the delivery thread waits for this, whatever the size).
  Norvel::JsonValueOps::Value purged;
  Norvel::JsonValueOps::IndexedObjectBuilder builder(purged, document.GetAllocator());
  bool dropped = false;
  for (auto& member : document.GetObject()) {
    if (member.value.IsString() && member.value.GetStringLength() == 0) {
      NV_LOG_NORMAL(kFunction, L"Purge pair for empty value, corresponded key is: %s",
                    std::wstring(member.name.GetString(), member.name.GetStringLength()).c_str());
      dropped = true;
      continue;
    }
    builder.set(member.name, member.value);
  }
  if (!dropped) {
    NV_LOG_NORMAL(kFunction, L"There is no empty values in json, do not change original json.");
    return;
  }
  text = Norvel::JsonValueOps::compactText(purged);
  NV_LOG_NORMAL(kFunction, L"Json Data after purge: %s", Norvel::SecretMask::maskRecord(text).c_str());
}

int SetEnrollmentData::Execute(const std::wstring& text) {
  static const wchar_t kFunction[] = L"SetEnrollmentData::Execute";
  std::wstring data = text;
  purgeEmptyValuesFromJson(data);
  NV_LOG_NORMAL(kFunction, L"SetEnrollmentData::Execute, json data to send: %s", Norvel::SecretMask::maskRecord(data).c_str());
  std::shared_ptr<NVBClientAPIWrapper> client = makeClient_();
  HRESULT hr = client ? client->Initialize() : E_POINTER;
  if (FAILED(hr)) {
    NV_LOG_ERROR(kFunction, L"SetEnrollmentData failed with result 0x%08X", static_cast<unsigned>(hr));
    return 100;
  }
  Norvel::UniqueBstr appId = Norvel::UniqueBstr::from(Norvel::kCloudApplicationId);
  Norvel::UniqueBstr json = Norvel::UniqueBstr::from(data);
  hr = client->SetEnrollmentData(appId.get(), json.get(), false);
  return FAILED(hr) ? 100 : 0;
}

}  // namespace CloudEnlist
