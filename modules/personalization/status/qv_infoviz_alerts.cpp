// The protection and information alerts of the home page: the provider object's description of
// an alert, or the built-in row of its list with its texts, links and extra affinity links.
#include <cwchar>
#include <vector>

#include "base/com_owners.h"
#include "services/secret_mask.h"
#include "status/prot_provider_shim.h"
#include "status/prot_tables.h"
#include "status/qv_infoviz.h"
#include "status/tradeup_notification.h"
#include "suite/admin_rights.h"

namespace {

// Turns an alert type and code into a finished entry of the protection or the information list.
// The two Add methods differ only in the table and the list they hand to
// AddProtectionAlertInternal, which asks the provider object first when a class is given and falls
// back to the matching table row when that fails. A row is filled in order: title, description
// from DescriptionOf, optional second texts, table links, affinity links. The entry joins the list
// as the last step, so a failure on the way leaves the list as it was.
#define INFOVIZ_LOG(level, function, ...) NV_LOG_MASKED(level, CQvInfoviz::kSource, function, __VA_ARGS__)

#define ALERT_TYPE(xx) L"0F167695-3F7C-421c-89E8-40544CE9D1" xx
#define NULL_TYPE L"00000000-0000-0000-0000-000000000000"

constexpr size_t kTextChars = 1024;
// The most links a provider's alert description may count. A larger count is not believed: the
// array is not walked past what was really given (its texts are left to the provider's count).
constexpr uint32_t kMostProviderLinks = 64;

// A row is found by type and code together, since several types share code 1. Link entries left
// out of a row are zero, and action 0 is what ends the link loop in AddProtectionAlertInternal.
const AlertTableRow kProtectionAlertTable[] = {
    {ALERT_TYPE("A1"), 1, 20401, 20300, 0, 0, 0, 0, {{20500, 1}}},
    {ALERT_TYPE("A3"), 1, 20301, 20301, 0, 0, 0, 0, {{20500, 1}}},
    {ALERT_TYPE("A0"), 16, 24978, 24976, 0, 0, 0, 0, {{2523, 13}}},
    {ALERT_TYPE("A0"), 256, 2272, 20407, 0, 0, 0, 0, {{20500, 1}}},
    {ALERT_TYPE("A0"), 267, 2574, 2575, 0, 0, 0, 0, {{20006, 20}}},
    {ALERT_TYPE("A0"), 257, 20403, 20303, 0, 0, 0, 0, {{20500, 1}}},
    {ALERT_TYPE("A0"), 258, 20404, 20405, 0, 1, 26006, 26007, {{20527, 4}}},
    {ALERT_TYPE("A0"), 262, 20404, 20406, 0, 1, 26006, 26008, {{2266, 9}}},
    {ALERT_TYPE("A0"), 263, 20404, 20405, 0, 1, 26006, 26007, {{20527, 4}, {20528, 5}}},
    {ALERT_TYPE("A1"), 512, 20401, 20400, 0, 0, 0, 0, {{20532, 1}}},
    {ALERT_TYPE("A1"), 19, 24983, 20308, 0, 0, 0, 0, {{26326, 11}}},
    {ALERT_TYPE("A1"), 18, 26327, 2548, 0, 0, 0, 0, {{26326, 12}}},
    {ALERT_TYPE("A0"), 17, 2549, 2550, 0, 0, 0, 0, {{26326, 12}}},
};

// Some keys, such as type A1 with code 1, are in both tables with different texts, so the table
// passed in decides the wording. Rows 52 to 55 carry a 0 text number because DescriptionOf builds
// their description from other resources, or from a single blank for 54.
const AlertTableRow kInformationAlertTable[] = {
    {ALERT_TYPE("A1"), 1, 20402, 20400, 0, 0, 0, 0, {{20500, 1}}},
    {ALERT_TYPE("A3"), 1, 20402, 20301, 0, 0, 0, 0, {{20500, 1}}},
    {NULL_TYPE, 64, 35805, 35806, 0, 0, 0, 0, {{35807, 29}, {20501, 3}}},
    {ALERT_TYPE("A0"), 259, 26816, 26817, 0, 0, 0, 0, {{20529, 6}}},
    {ALERT_TYPE("FF"), 50, 25156, 25157, 0, 0, 0, 0, {{25158, 18}, {20501, 19}}},
    {ALERT_TYPE("FF"), 51, 35700, 35701, 0, 0, 0, 0, {{26873, 21}, {20501, 22}}},
    {ALERT_TYPE("FF"), 52, 35756, 0, 0, 0, 0, 0, {{35763, 23}, {20501, 3}}},
    {ALERT_TYPE("FF"), 53, 35757, 0, 0, 0, 0, 0, {{35764, 24}, {20501, 3}}},
    {ALERT_TYPE("FF"), 54, 35766, 0, 0, 0, 0, 0, {{35763, 23}, {20501, 3}}},
    {ALERT_TYPE("FF"), 55, 35765, 0, 0, 0, 0, 0, {{35764, 24}, {20501, 3}}},
};

constexpr int32_t kAdministratorAction = 1;
// Bits of the affinity answer, tested separately: 0x30 asks for both extra links, 0x10 for the
// first alone.
constexpr int32_t kAffinityMoreLink = 0x10;
constexpr int32_t kAffinityIgnoreLink = 0x20;

// Joins type and code with an underscore, so one type can hold several alerts in a list. A
// 36-character type id gives at most 48 characters (36, the underscore and up to 11 for the
// number), well inside the buffer.
std::wstring alertKey(const std::wstring& typeId, int32_t code) {
  wchar_t key[300] = L"";
  swprintf(key, 300, L"%ls_%d", typeId.c_str(), code);
  return key;
}

// Takes ownership of a string from the COM task allocator: the copy is returned and the original
// freed on leaving. Null gives an empty string, so fields that were not filled need no check by
// the caller.
std::wstring taken(wchar_t* text) {
  Norvel::UniqueCoTaskMem<wchar_t> owned(text);
  return owned.get() != nullptr ? std::wstring(owned.get()) : std::wstring();
}

}  // namespace

// The text is replaced only on success; on failure it keeps its earlier content and the Win32
// status is returned. Placeholders are one comma-separated list whose names match first, second
// and third in order; null selects the plain load. The size must be at least 1, because the last
// element is written below.
DWORD CQvInfoviz::LoadLoggedText(const wchar_t* source, const wchar_t* function, uint32_t id, DWORD chars,
                                 std::wstring& text, const wchar_t* placeholders, const wchar_t* first,
                                 const wchar_t* second, const wchar_t* third) {
  std::vector<wchar_t> buffer(chars, L'\0');
  DWORD status = placeholders == nullptr
                     ? m_QvVORPLocale.LoadString(id, buffer.data(), chars)
                     : m_QvVORPLocale.LoadString(id, buffer.data(), chars, placeholders, first, second, third);
  if (status != 0) {
    NV_LOG_MASKED(4, source, function, L"Failed to call m_QvVORPLocale.LoadString, ResID = %d, lRet = %d",
                  static_cast<int>(id), static_cast<int>(status));
    return status;
  }
  // Ends the string inside the buffer even if the loader filled it to the last character; the
  // assignment below reads up to the first null.
  buffer[chars - 1] = L'\0';
  text = buffer.data();
  return 0;
}

HRESULT CQvInfoviz::AddProtectionAlert(const std::wstring& typeId, int32_t alertCode, const GUID& providerClass) {
  return AddProtectionAlertInternal(typeId, alertCode, providerClass, kProtectionAlertTable,
                                    sizeof kProtectionAlertTable / sizeof kProtectionAlertTable[0], m_protectionAlerts);
}

HRESULT CQvInfoviz::AddInformationAlert(const std::wstring& typeId, int32_t alertCode, const GUID& providerClass) {
  return AddProtectionAlertInternal(typeId, alertCode, providerClass, kInformationAlertTable,
                                    sizeof kInformationAlertTable / sizeof kInformationAlertTable[0],
                                    m_informationAlerts);
}

// Fills the alert from the provider's own description. The caller's alert is written only once
// everything has succeeded, so after a failure it is unchanged and the table row can be used
// instead.
HRESULT CQvInfoviz::GetAlertPropsFromCShim(const std::wstring& typeId, int32_t alertCode, const GUID& providerClass,
                                           AlertProperties& alert) {
  static const wchar_t kFunction[] = L"CQvInfoviz::GetAlertPropsFromCShim";
  Norvel::ComPtr<IQvProtectionCShim> shim;
  HRESULT hr = QvCreateInstance2(providerClass, nullptr, CLSCTX_ALL, IID_IQvProtectionCShim, shim.putVoid());
  // A success code with no object would lead to a null call below, so it is turned into a failure.
  if (SUCCEEDED(hr) && !shim) hr = E_NOINTERFACE;
  if (FAILED(hr)) {
    INFOVIZ_LOG(4, kFunction, L"Failed to create instance of IQvProtectionCShim object, hr = 0x%X",
                static_cast<unsigned>(hr));
    return hr;
  }
  // Zeroed so that members the provider leaves alone read as null pointers and a count of 0, which
  // the cleanup below handles.
  QvAlertDescription description{};
  hr = shim->GetAlertNotificationDescription(typeId.c_str(), static_cast<uint32_t>(alertCode), &description);
  // Whatever the object handed back is freed, whatever it answered.
  std::wstring title = taken(description.title);
  std::wstring text = taken(description.description);
  Norvel::UniqueCoTaskMem<QvAlertLink> links(description.links);
  if (description.linkCount > kMostProviderLinks) {
    // A count that large is no answer: the table's row stands in.
    INFOVIZ_LOG(4, kFunction, L"GetAlertNotificationDescription answered %u links, more than %u: not used",
                static_cast<unsigned>(description.linkCount), static_cast<unsigned>(kMostProviderLinks));
    return FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  }
  std::wstring linkTexts[AlertProperties::kLinks];
  const uint32_t kept = description.linkCount < AlertProperties::kLinks ? description.linkCount : AlertProperties::kLinks;
  int32_t linkActions[AlertProperties::kLinks] = {};
  // Runs over the full count, not just the kept links, because each text is a separate allocation
  // that has to be freed; texts past the kept ones are taken and dropped. The null test covers a
  // count that comes without an array.
  for (uint32_t i = 0; links.get() != nullptr && i < description.linkCount; ++i) {
    std::wstring linkText = taken(links.get()[i].text);
    if (i < kept) {
      linkTexts[i] = std::move(linkText);
      linkActions[i] = links.get()[i].actionId;
    }
  }
  // Tested only after the strings and links have been taken over, so the failing path frees them
  // too.
  if (FAILED(hr)) {
    INFOVIZ_LOG(4, kFunction, L"Failed to call GetAlertNotificationDescription, hr = 0x%X", static_cast<unsigned>(hr));
    return hr;
  }
  // Starts from an empty alert so nothing from an earlier use remains. Type, code and class are
  // the caller's; the provider supplies only texts, values and links.
  alert = AlertProperties{};
  alert.typeId = typeId;
  alert.alertCode = alertCode;
  alert.providerClass = providerClass;
  alert.title = std::move(title);
  alert.description = std::move(text);
  alert.alertValue = description.value;
  alert.alertFlag = description.secondValue;
  for (uint32_t i = 0; links.get() != nullptr && i < kept; ++i) {
    alert.links[i].text = std::move(linkTexts[i]);
    alert.links[i].actionId = linkActions[i];
  }
  return hr;
}

HRESULT CQvInfoviz::AddProtectionAlertInternal(const std::wstring& typeId, int32_t alertCode,
                                               const GUID& providerClass, const AlertTableRow* table, size_t rows,
                                               AlertList& target) {
  static const wchar_t kFunction[] = L"CQvInfoviz::AddProtectionAlertInternal";
  // Remembers the provider's failure. It is returned only if no table row matches; a matching row
  // replaces it with its own result.
  HRESULT kept = S_OK;
  if (!ProtIds::isNoProviderClass(providerClass)) {
    AlertProperties described;
    kept = GetAlertPropsFromCShim(typeId, alertCode, providerClass, described);
    if (SUCCEEDED(kept)) {
      target.emplace(alertKey(typeId, alertCode), std::move(described));
      return S_OK;
    }
  }

  // Fills the company placeholder in DescriptionOf. A failed load is logged and a built-in name
  // used, so this text cannot stop the alert, unlike the title and description.
  std::wstring company;
  {
    wchar_t buffer[4096] = L"";
    DWORD status = m_QvVORPLocale.LoadString(35030, buffer, 4096);
    if (status != 0) {
      INFOVIZ_LOG(4, kFunction, L"LoadString(%d...) failed, lRetVal = %u", 35030, static_cast<unsigned>(status));
      company = L"Quorva ";
    } else {
      buffer[4095] = L'\0';
      company = buffer;
    }
  }

  const AlertTableRow* row = nullptr;
  for (size_t i = 0; i < rows && row == nullptr; ++i) {
    // Type ids are compared without regard to case, codes exactly, and the first match ends the
    // search.
    if (_wcsicmp(table[i].typeId, typeId.c_str()) == 0 && table[i].alertCode == alertCode) row = &table[i];
  }
  // Without a provider class this is S_OK with nothing added, so success does not prove that the
  // list grew. With one, it is the provider's error.
  if (row == nullptr) return kept;

  AlertProperties alert;
  alert.typeId = row->typeId;
  alert.alertCode = row->alertCode;
  alert.providerClass = providerClass;
  alert.alertFlag = row->flag;

  std::wstring currentName, previousName;
  // Only code 50 names packages: the current one in its title, the current and the previous one in
  // its description. For other codes both names stay empty.
  if (row->alertCode == 50) GetPackageNames(m_QvVORPLocale, currentName, previousName);
  DWORD status = row->alertCode == 50
                     ? LoadLoggedText(kSource, kFunction, row->titleId, kTextChars, alert.title, L"%QWK_PRODUCT_NAME%",
                                currentName.c_str())
                     : LoadLoggedText(kSource, kFunction, row->titleId, kTextChars, alert.title);
  if (status != 0) return HRESULT_FROM_WIN32(status);

  status = DescriptionOf(*row, company, currentName, previousName, alert.description);
  if (status != 0) return HRESULT_FROM_WIN32(status);

  // The second title and text are extras: 0 means the row has none, and a failed load leaves the
  // field empty without giving up the alert.
  if (row->secondTitleId != 0) {
    wchar_t buffer[kTextChars] = L"";
    if (m_QvVORPLocale.LoadString(row->secondTitleId, buffer, kTextChars) == 0) alert.secondTitle = buffer;
  }
  if (row->secondTextId != 0) {
    wchar_t buffer[kTextChars] = L"";
    if (m_QvVORPLocale.LoadString(row->secondTextId, buffer, kTextChars) == 0) alert.secondText = buffer;
  }

  // Needed before the links, since action 1 is offered to administrators only. If the helper
  // cannot be loaded the question has no answer, and the alert is not added.
  const Norvel::UtilityAdminAnswer rights = Norvel::askUtilityAdministrator();
  if (!rights.loaded()) {
    INFOVIZ_LOG(4, kFunction, L"Failed to initialize CQvUtil");
    return HRESULT_FROM_WIN32(rights.loadStatus);
  }
  const bool administrator = rights.administrator();

  // Counts filled places, apart from the slot being read, so a skipped link leaves no gap. For a
  // row whose only link is {20500, 1}, a user without administrator rights ends with 0 links, and
  // an affinity link can take place 0.
  unsigned links = 0;
  for (unsigned slot = 0; slot < AlertProperties::kLinks && row->links[slot].actionId != 0; ++slot) {
    if (row->links[slot].actionId == kAdministratorAction && !administrator) continue;
    AlertLink& link = alert.links[links];
    status = LoadLoggedText(kSource, kFunction, row->links[slot].textId, kTextChars, link.text);
    if (status != 0) return HRESULT_FROM_WIN32(status);
    link.actionId = row->links[slot].actionId;
    ++links;
  }

  int32_t affinity = 0;
  // Affinity links use only the room left after the table's links. The test is for S_OK exactly,
  // so another success code adds nothing either.
  if (links < AlertProperties::kLinks && GetProblemAffinity(typeId, alertCode, affinity) == S_OK) {
    // Firewall-off changes just the wording of the extra links; their actions stay 2 and 3.
    const bool firewallOff = _wcsicmp(typeId.c_str(), ProtIds::kFirewall) == 0 &&
                             alertCode == static_cast<int32_t>(ProtIds::kFirewallOff);
    if (affinity & kAffinityMoreLink) {
      status = LoadLoggedText(kSource, kFunction, firewallOff ? 20530 : 20526, kTextChars, alert.links[links].text);
      if (status != 0) return HRESULT_FROM_WIN32(status);
      alert.links[links++].actionId = 2;
    }
    // Room is checked again because the link above may have taken the last place; in that case
    // this one is dropped.
    if (links < AlertProperties::kLinks && (affinity & kAffinityIgnoreLink)) {
      status = LoadLoggedText(kSource, kFunction, firewallOff ? 20531 : 20501, kTextChars, alert.links[links].text);
      if (status != 0) return HRESULT_FROM_WIN32(status);
      alert.links[links++].actionId = 3;
    }
  }

  alert.alertValue = row->value;
  // The key is built as a separate string before emplace moves the alert's content, so reading the
  // alert and moving it in one call is sound. It uses the table's spelling of the type.
  target.emplace(alertKey(alert.typeId, alert.alertCode), std::move(alert));
  return S_OK;
}

// Builds the text by alert code and returns a Win32 status, which the caller turns into an
// HRESULT. It logs under the caller's function name, so the messages for one alert stay together.
DWORD CQvInfoviz::DescriptionOf(const AlertTableRow& row, const std::wstring& company, const std::wstring& currentName,
                                const std::wstring& previousName, std::wstring& description) {
  static const wchar_t kFunction[] = L"CQvInfoviz::AddProtectionAlertInternal";
  // Loaded for every row, but the result is returned only for code 512. The other cases set the
  // description themselves, so a failure here is logged and does not decide their outcome.
  DWORD status = LoadLoggedText(kSource, kFunction, row.descriptionId, kTextChars, description, L"%COMPANY_NAME_NEUTRAL%",
                          company.c_str());
  switch (row.alertCode) {
    case 512:
      return status;
    case 50:
      return LoadLoggedText(kSource, kFunction, row.descriptionId, kTextChars, description,
                      L"%SUBSCRIPTION_NAME%,%OLD_SUBSCRIPTION_NAME%", currentName.c_str(), previousName.c_str());
    case 54:
      // A blank rather than an empty text; no resource is needed, so this case cannot fail.
      description = L" ";
      return 0;
    case 52:
    case 53:
    case 55: {
      // Code 52 reports operating system and application updates; 53 and 55 share the good and
      // failed counts and differ in the title of their rows.
      const bool os = row.alertCode == 52;
      const uint32_t firstId = os ? 35758 : 35760, secondId = os ? 35759 : 35761;
      const wchar_t* firstValue = os ? L"DXKOSUpdates" : L"DXKGoodUpdates";
      const wchar_t* secondValue = os ? L"DXKAppUpdates" : L"DXKFailedUpdates";
      uint32_t count = 0;
      RetrieveDXKData(firstValue, count);
      std::wstring first;
      if (LoadLoggedText(kSource, kFunction, firstId, kTextChars, first, L"%DXK_NUM%", std::to_wstring(count).c_str()) != 0) {
        // The first line may be missing: without it the description is the second line alone. A
        // failure of the second line ends the whole alert.
        first.clear();
      }
      if (!first.empty()) first += L"<br>";
      // Keeps the subtraction below from wrapping round. A first line of 40 characters plus the 4
      // of the break leaves 1023 - 44 = 979 for the second.
      if (first.size() > kTextChars - 1) first.resize(kTextChars - 1);
      RetrieveDXKData(secondValue, count);
      std::wstring second;
      status = LoadLoggedText(kSource, kFunction, secondId, kTextChars, second, L"%DXK_NUM%", std::to_wstring(count).c_str());
      if (status != 0) return status;
      description = first + second.substr(0, kTextChars - 1 - first.size());
      return 0;
    }
    case 51: {
      // Scales the size by powers of 1024, rounding down, and picks the unit text to match:
      // 1048575 gives 1023 with unit 2189, while 5500000 gives 5 with unit 2188. Below 1024 the
      // number is used as it is.
      uint32_t unitId = 2190, size = m_nLastCleanupSize;
      if (m_nLastCleanupSize >= 1048576) {
        unitId = 2188;
        size = m_nLastCleanupSize >> 20;
      } else if (m_nLastCleanupSize >= 1024) {
        unitId = 2189;
        size = m_nLastCleanupSize >> 10;
      }
      wchar_t unit[260] = L"";
      status = m_QvVORPLocale.LoadString(unitId, unit, 260);
      if (status != 0) return status;
      const std::wstring sizeText = std::to_wstring(size), items = std::to_wstring(m_nLastCleanupItems);
      // The row's own text needs both a size and an item count. If either is 0 a text without that
      // part is used, and 35705 when both are.
      if (m_nLastCleanupSize != 0 && m_nLastCleanupItems != 0) {
        return LoadLoggedText(kSource, kFunction, row.descriptionId, kTextChars, description, L"%SIZE%,%UNIT%,%ITEMS%",
                        sizeText.c_str(), unit, items.c_str());
      }
      if (m_nLastCleanupSize != 0) {
        return LoadLoggedText(kSource, kFunction, 35706, kTextChars, description, L"%SIZE%,%UNIT%", sizeText.c_str(), unit);
      }
      if (m_nLastCleanupItems != 0) {
        return LoadLoggedText(kSource, kFunction, 35707, kTextChars, description, L"%ITEMS%", items.c_str());
      }
      return LoadLoggedText(kSource, kFunction, 35705, kTextChars, description);
    }
    default:
      return LoadLoggedText(kSource, kFunction, row.descriptionId, kTextChars, description);
  }
}
