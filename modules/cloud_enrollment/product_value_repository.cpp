#include "product_value_repository.h"

#include "auto_com_controller.h"
#include "base/com_owners.h"
#include "base/logging.h"
#include "suite/json_parser_utility.h"

namespace CloudEnlist {
namespace {

constexpr wchar_t kSeparator = L'\\';

void toLowerAscii(std::wstring& text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
}

// The policy's pairs (context name -> full registry path), names and paths alike in lower
// case. A policy is a JSON object: its string members are read as JSON reads them (so
// "HKLM\\SOFTWARE\\..." is one separator each), any other member is skipped. Only a text that
// is not JSON at all is cut by the flat reader, without its braces: the older policies that
// write single separators ("HKLM\SOFTWARE\..."), which no JSON reader accepts. False when
// no pair was found, or for JSON that is not an object.
bool readPolicy(const std::wstring& text, ContextMap& policy) {
  static const wchar_t kFunction[] = L"QvProductValueRepository::Populate_PointProduct_PolicyRepository";
  JSONParserUtility::Document document;
  if (JSONParserUtility::InitJsonDocument(text, document)) {
    if (!document.IsObject()) {
      NV_LOG_ERROR(kFunction, L"Policy is not a JSON object");
      return false;
    }
    bool found = false;
    for (const auto& member : document.GetObject()) {
      std::wstring name(member.name.GetString(), member.name.GetStringLength());
      toLowerAscii(name);
      if (!member.value.IsString()) {
        NV_LOG_ERROR(kFunction, L"Policy member %s is not a string, skipped", name.c_str());
        continue;
      }
      std::wstring path(member.value.GetString(), member.value.GetStringLength());
      toLowerAscii(path);
      policy[std::move(name)] = std::move(path);
      found = true;
    }
    return found;
  }
  std::wstring bare;
  bare.reserve(text.size());
  for (wchar_t c : text) {
    if (c != L'{' && c != L'}') bare += c;
  }
  toLowerAscii(bare);
  return ParsePlaneJsonToMap(bare, policy);
}

HKEY hiveOf(const std::wstring& root) {
  if (root == L"hkcu") return HKEY_CURRENT_USER;
  if (root == L"hkcr") return HKEY_CLASSES_ROOT;
  return HKEY_LOCAL_MACHINE;  // "hklm" and any other text
}

}  // namespace

QvProductValueRepository::QvProductValueRepository(ClientFactory makeClient)
    : makeClient_(makeClient ? std::move(makeClient) : [] { return std::make_shared<NVBClientAPIWrapper>(); }) {}

bool QvProductValueRepository::Initialize() {
  static const wchar_t kFunction[] = L"QvProductValueRepository::Initialize";
  AutoCOMController autoCOMController;
  if (!autoCOMController.IsInitialized()) {
    NV_LOG_ERROR(kFunction, L"AutoCOMController failed");
    return false;
  }
  std::shared_ptr<NVBClientAPIWrapper> client = makeClient_();
  if (!client) {
    NV_LOG_ERROR(kFunction, L"Unable create a shared pointer for NVBClientAPIWrapper");
    return false;
  }
  if (FAILED(client->Initialize())) {
    NV_LOG_ERROR(kFunction, L"NVB Initialized failed");
    return false;
  }
  const bool populated = Populate_PointProduct_PolicyRepository(client);
  client->Release();
  return populated;
}

uint32_t QvProductValueRepository::GetPolicyItem(const std::shared_ptr<NVBClientAPIWrapper>& client,
                                                 const std::wstring& appId, const std::wstring& policyName,
                                                 std::wstring& text) {
  static const wchar_t kFunction[] = L"QvProductValueRepository::GetPolicyItem";
  NV_LOG_INFO(kFunction, L"policysettings query str %s", policyName.c_str());
  Norvel::UniqueBstr application = Norvel::UniqueBstr::from(appId);
  Norvel::UniqueBstr name = Norvel::UniqueBstr::from(policyName);
  Norvel::UniqueBstr policy;
  HRESULT hr = client->GetPolicy(application.get(), name.get(), policy.put());
  if (FAILED(hr) || !policy) {
    NV_LOG_ERROR(kFunction, L"Failed to read settings for category from the policy.\n");
    return 703;
  }
  if (SysStringLen(policy.get()) == 0) {
    NV_LOG_ERROR(kFunction, L"Policy settings from NVB is empty.");
    return 1901;
  }
  text = policy.str();
  NV_LOG_ERROR(kFunction, L"Retrieved Policy from NVB in QvProductValueRepository::GetPolicyItem is %s", text.c_str());
  return 0;
}

bool QvProductValueRepository::Populate_PointProduct_PolicyRepository(
    const std::shared_ptr<NVBClientAPIWrapper>& client) {
  static const wchar_t kFunction[] = L"QvProductValueRepository::Populate_PointProduct_PolicyRepository";
  if (!client) return false;
  std::wstring text;
  if (GetPolicyItem(client, Norvel::kCloudApplicationId, kPolicyName, text) != 0) {
    NV_LOG_ERROR(kFunction, L"Unable to fetch the policy settings for KYB_APP_ID");
    return false;
  }
  if (!readPolicy(text, policy_)) {
    NV_LOG_ERROR(kFunction, L"ParsePlaneJsonToMap failed");
    return false;
  }
  for (const auto& entry : policy_) {
    ProductValuePoint point;
    point.name = entry.first;
    FullPathToStruct(entry.second, point);
    points_.emplace(entry.first, point);  // a name already present keeps its first point
    NV_LOG_INFO(kFunction, L"Key: %s Path: %s Value: %s", entry.first.c_str(), point.subKey.c_str(),
                point.valueName.c_str());
  }
  return true;
}

void QvProductValueRepository::FullPathToStruct(const std::wstring& path, ProductValuePoint& point) {
  const size_t first = path.find(kSeparator);
  if (first == std::wstring::npos) {
    NV_LOG_ERROR(L"QvProductValueRepository::FullPathToStruct", L"Improper RegPath in Policy");
    return;
  }
  const size_t last = path.rfind(kSeparator);
  point.hive = hiveOf(path.substr(0, first));
  point.subKey = last > first ? path.substr(first + 1, last - first - 1) : std::wstring();
  point.valueName = path.substr(last + 1);
}

QvProductValueRepository& productValueRepository() {
  static QvProductValueRepository repository;
  return repository;
}

}  // namespace CloudEnlist
