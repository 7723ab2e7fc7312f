#include "ignore_rules_adaptor.h"

#include <cwchar>

#include "base/logging.h"
#include "links/json_parser.h"
#include "links/qv_vorp_locale2.h"
#include "runtime/message.h"
#include "runtime/message_bus_client.h"
#include "variant_arrays.h"

using GlobeSetCom::VariantArray;
using GlobeSetCom::VariantList;

namespace {

const wchar_t kIgnoreStatusTopic[] = L"Core.Internal.Protection.IgnoreStatus";
constexpr uint32_t kUnsuccessful = 0x80000002;

// Milliseconds since 1970-01-01, UTC.
uint64_t nowEpochMs() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return (ticks - 116444736000000000ull) / 10000;
}

}  // namespace

IgnoreRulesAdaptor::IgnoreRulesAdaptor() {
  setLogContext(nullptr, L"Opalith", nullptr, nullptr, 0);
  Reload();
}

IgnoreRulesAdaptor::~IgnoreRulesAdaptor() = default;

DWORD IgnoreRulesAdaptor::Reload() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  table_.clear();
  descriptions_.clear();
  configurationRead_ = Init() == ERROR_SUCCESS;
  Read_IgnorableProblemList(table_);
  // Every stored rule, an inactive one too: a problem the user stopped ignoring stays reported,
  // even where the registry ignores it by default.
  std::vector<QVPVCFG_IGNOREDRULE> stored;
  Read_StoredRuleList(stored);
  CQvVORPLocale2 locale;
  locale.Initialize(nullptr, 0);
  for (auto& row : table_) {
    for (const auto& rule : stored) {
      if (rule.ruleId == row.ruleId) {
        row.active = rule.active != 0 ? 1 : 0;
        break;
      }
    }
    wchar_t text[260] = L"";
    if (locale.LoadString(row.descriptionResId, text, 260) != ERROR_SUCCESS) text[0] = L'\0';
    descriptions_.emplace_back(text);
  }
  return ERROR_SUCCESS;
}

bool IgnoreRulesAdaptor::GetIgnoreRules(VARIANT* rows, VARIANT* descriptions, VARIANT* ignoredFlags) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  VariantList rowList, textList, flagList;
  for (size_t i = 0; i < table_.size(); ++i) {
    rowList.appendUi4(static_cast<ULONG>(i));
    textList.appendBstr(descriptions_[i]);
    flagList.appendBool(table_[i].active == 1);
  }
  // No rows: empty arrays.
  rowList.appendTo(rows);
  textList.appendTo(descriptions);
  flagList.appendTo(ignoredFlags);
  return true;
}

DWORD IgnoreRulesAdaptor::SetIgnoreRuleInfo(const VARIANT& row, const VARIANT& ignored) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Norvel::UniqueVariant number = GlobeSetCom::converted(row, VT_I4);
  Norvel::UniqueVariant flag = GlobeSetCom::converted(ignored, VT_BOOL);
  const LONG index = V_I4(&number.get());
  if (index < 0 || static_cast<size_t>(index) >= table_.size()) return kRowOutsideTable;
  QVPVCFG_IGNOREDRULE& rule = table_[static_cast<size_t>(index)];
  const bool isIgnored = V_BOOL(&flag.get()) == VARIANT_TRUE;
  rule.active = isIgnored ? 1 : 0;

  Norvel::JSONParser payload;
  payload.setString(L"protection_type", std::wstring(rule.providerId, wcsnlen(rule.providerId, kProviderIdChars)));
  payload.setUInt32(L"rule_id", rule.ruleId);
  payload.setBool(L"ignored", isIgnored);
  payload.setUInt64(L"timestamp", nowEpochMs());
  std::unique_ptr<Norvel::MessageBusClient> bus = Norvel::MessageBusClient::getInstance();
  std::shared_ptr<Norvel::Message> message = Norvel::createMessage(kIgnoreStatusTopic, L"QWK", payload.toString());
  const uint32_t status = bus && message ? bus->publish(message) : kUnsuccessful;
  if (status != 0) {
    NV_LOG_AS(4, L"IgnoreRulesAdaptor", L"IgnoreRulesAdaptor::SetIgnoreRuleInfo",
              L"Failed to publish message. MsgBus: %p, msg: %p, status: 0x%08X", static_cast<void*>(bus.get()),
              static_cast<void*>(message.get()), status);
  }
  return ERROR_SUCCESS;
}

bool IgnoreRulesAdaptor::configurationRead() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return configurationRead_;
}

std::vector<QVPVCFG_IGNOREDRULE> IgnoreRulesAdaptor::rules() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return table_;
}
