#include "context_retrieval_utilities.h"

#include <memory>

#include "auto_com_controller.h"
#include "base/logging.h"
#include "data_gatherer.h"
#include "plane_json.h"
#include "product_value_radar.h"
#include "set_enrollment_data.h"
#include "suite/json_parser_utility.h"

namespace CloudEnlist {

int ContextRetrievalUtilities::GatherAndSendContextData(const std::vector<std::wstring>& keys) {
  static const wchar_t kFunction[] = L"ContextRetrievalUtilities::GatherAndSendContextData";
  AutoCOMController autoCOMController;
  if (!autoCOMController.IsInitialized()) {
    NV_LOG_ERROR(kFunction, L"autoCOMController.IsInitialized() failed.");
    return kEnlistNoCom;
  }
  ContextMap context = makeContextMap();
  {
    DataGatherer gatherer(std::make_shared<QvRegAPI>(), std::make_shared<QvUtilAPI>());
    gatherer.setRequestedKeys(keys);
    gatherer.gather();
    context = gatherer.results();
  }
  DataGatherer::_reportAll(context);
  ContextMap productValues = makeContextMap();
  productValueRadar().copyCollatedValues(productValues);
  std::wstring json;
  BuildPlaneJson(json, context, productValues);
  const int result = SetEnrollmentData().Execute(json);
  if (result != kEnlistSent) {
    NV_LOG_ERROR(kFunction, L"Failed Execute _setEntrollmentData with result %d", result);
  }
  return result;
}

int ContextRetrievalUtilities::SendContextData(const std::wstring& text) {
  static const wchar_t kFunction[] = L"ContextRetrievalUtilities::SendContextData";
  // The client is given flat context objects only, every value a string: anything else (text
  // that is no object, a number, a literal, a nested object or array) is refused before a
  // send, never passed on nor cut down to a part of what the sender meant.
  JSONParserUtility::Document document;
  if (!JSONParserUtility::InitJsonObject(text, document)) {
    NV_LOG_ERROR(kFunction, L"Context data is not a JSON object, nothing sent.");
    return kEnlistNotFlatObject;
  }
  for (const auto& member : document.GetObject()) {
    if (!member.value.IsString()) {
      NV_LOG_ERROR(kFunction, L"Context data member %s is not a string, nothing sent.",
                   std::wstring(member.name.GetString(), member.name.GetStringLength()).c_str());
      return kEnlistNotFlatObject;
    }
  }
  AutoCOMController autoCOMController;
  if (!autoCOMController.IsInitialized()) {
    NV_LOG_ERROR(kFunction, L"autoCOMController.IsInitialized() failed.");
    return kEnlistNoCom;
  }
  const int result = SetEnrollmentData().Execute(text);
  if (result != kEnlistSent) {
    NV_LOG_ERROR(kFunction, L"Failed Execute _setEntrollmentData with result %d", result);
  }
  return result;
}

}  // namespace CloudEnlist
