// Display properties of categories, types and problems: from the provider's object, the
// built-in tables, the configuration and the resource libraries.
#include <cwchar>
#include <initializer_list>
#include <vector>

#include "base/com_owners.h"
#include "base/unique_handle.h"
#include "services/secret_mask.h"
#include "status/prot_provider_shim.h"
#include "status/prot_tables.h"
#include "status/qv_categories.h"

namespace {

#define CATEGORIES_LOG(level, function, ...) NV_LOG_MASKED(level, CQvCategories::kSource, function, __VA_ARGS__)

constexpr DWORD kTextChars = 1024;
const wchar_t kLoadFailed[] = L"Failed to call m_QvVORPLocale.LoadString, ResID = %d, lRet = %d";

// A CoTaskMemAlloc'd string of the provider object: copied into the record (when there is one)
// and freed.
void takeText(wchar_t*& text, std::wstring& field) {
  // Ownership is taken before the copy, so the string is freed even if the assignment throws. A
  // null text leaves the field as it was.
  Norvel::UniqueCoTaskMem<wchar_t> owned(text);
  text = nullptr;
  if (owned) field = owned.get();
}

// Frees what a failed call may still have handed out.
void freeTexts(std::initializer_list<wchar_t**> texts) {
  // The owner lives for one pass of the loop and frees its string at the end of it. The pointers
  // are not reset, so a set of texts may be passed here only once; texts the provider never set
  // are null from the zeroed description.
  for (wchar_t** text : texts) Norvel::UniqueCoTaskMem<wchar_t> owned(*text);
}

}  // namespace

// Fills the record from the built-in table, then from the configuration. Texts that fail to load
// are logged and the result is still S_OK, so a category can come back with an empty name.
HRESULT CQvCategories::GetProtCategoryProps(const std::wstring& categoryId, ProtCategoryDisplay& display) {
  static const wchar_t kFunction[] = L"CQvCategories::GetProtCategoryProps";
  std::vector<wchar_t> company(4096, L'\0');
  // Loaded first because the category's name may contain the company placeholder that
  // LoadPkgString replaces below.
  DWORD status = m_QvVORPLocale.LoadString(kCompanyNameId, company.data(), 4096);
  if (status != 0) {
    CATEGORIES_LOG(4, kFunction, L"LoadString(%d...) failed, lRetVal = %u", static_cast<int>(kCompanyNameId), status);
    wcscpy(company.data(), kCompanyFallback);
  }
  display.problems.clear();
  display.types.clear();
  display.categoryId = categoryId;
  // A category missing from the table keeps the priority and name the caller's record had, and can
  // still be described by the configuration.
  if (const CategoryTableRow* row = ProtTables::category(categoryId.c_str())) {
    display.priority = row->priority;
    std::vector<wchar_t> name(kTextChars, L'\0');
    status = m_QvVORPLocale.LoadPkgString(static_cast<DWORD>(m_nActivePackageId), row->nameId, name.data(),
                                          kTextChars, L"%COMPANY_NAME_NEUTRAL%", company.data());
    if (status != 0) {
      CATEGORIES_LOG(4, kFunction, kLoadFailed, static_cast<int>(row->nameId), static_cast<int>(status));
      // Drops a name left in a reused record.
      display.name.clear();
    } else {
      display.name = name.data();
    }
  }
  // Runs after the table so that configured values are applied on top of the built-in ones.
  ApplyCategoryConfig(categoryId, display);
  return S_OK;
}

HRESULT CQvCategories::createProviderObject(const GUID& providerClass, Norvel::ComPtr<IQvProtectionCShim>& shim,
                                           const wchar_t* function, const wchar_t* caller) {
  HRESULT hr = QvCreateInstance2(providerClass, nullptr, 0, IID_IQvProtectionCShim, shim.putVoid());
  // Success without an object is turned into an error, so callers may use the pointer once the
  // result is 0.
  if (SUCCEEDED(hr) && !shim) hr = E_POINTER;
  if (FAILED(hr)) {
    CATEGORIES_LOG(4, function, L"%s failed to call QvCreateInstance2, clsidCShimProvider.Data1 = 0x%x, hr = 0x%x",
                   caller, static_cast<unsigned>(providerClass.Data1), static_cast<unsigned>(hr));
    return hr;
  }
  // Any success code becomes S_OK here, which lets callers test for 0.
  return S_OK;
}

HRESULT CQvCategories::GetProtTypePropsFromCShim(const std::wstring& typeId, const GUID& providerClass,
                                                 ProtTypeDisplay& display) {
  static const wchar_t kFunction[] = L"CQvCategories::GetProtTypePropsFromCShim";
  // Not logged: a type without a provider class is an ordinary case, and GetProtTypeProps then
  // turns to the table.
  if (ProtIds::isNoProviderClass(providerClass)) return E_FAIL;
  Norvel::ComPtr<IQvProtectionCShim> shim;
  HRESULT hr = createProviderObject(providerClass, shim, kFunction, L"GetProtTypePropsFromCShim");
  if (hr != 0) return hr;
  // Zeroed so that every string the provider leaves unset is null and can be passed to takeText or
  // freeTexts.
  QvProtTypeDescription description{};
  hr = shim->GetProtectionTypeDescription(typeId.c_str(), &description);
  if (FAILED(hr)) {
    // A provider that does not implement descriptions is expected, so only other errors are
    // logged.
    if (hr != E_NOTIMPL) {
      CATEGORIES_LOG(3, kFunction, L"Failed to call GetProtectionTypeDescription, clsidCShimProvider.Data1 = 0x%x, hr = 0x%x",
                     static_cast<unsigned>(providerClass.Data1), static_cast<unsigned>(hr));
    }
    // An object that failed may still have handed out strings.
    freeTexts({&description.name, &description.statusText, &description.description, &description.linkContext,
               &description.extraText, &description.helpContext});
    return hr;
  }
  // The record is written only after the call succeeded, so a failed provider leaves it untouched
  // for the table's values.
  display.typeId = typeId;
  display.priority = description.priority;
  display.linkType = description.linkType;
  display.extraValue = description.extraValue;
  takeText(description.name, display.name);
  takeText(description.statusText, display.statusText);
  takeText(description.description, display.description);
  takeText(description.linkContext, display.linkContext);
  takeText(description.extraText, display.extraText);
  takeText(description.helpContext, display.helpContext);
  return hr;
}

// Asks the provider's object first and falls back to the built-in table; the configuration comes
// last. The result is S_OK even if no source knows the type or a text fails to load, so callers
// can't tell from it that the record is complete.
HRESULT CQvCategories::GetProtTypeProps(const std::wstring& typeId, const GUID& providerClass,
                                        ProtTypeDisplay& display, int32_t notInstalledView) {
  static const wchar_t kFunction[] = L"CQvCategories::GetProtTypeProps";
  display.typeId = typeId;
  const DWORD package = static_cast<DWORD>(m_nActivePackageId);
  std::vector<wchar_t> buffer(kTextChars, L'\0');
  // A text of the table (id 0: none); false when it did not load.
  auto load = [&](uint32_t id, bool packageString, std::wstring& field) {
    // Id 0 counts as loaded and leaves the field as it was.
    if (id == 0) return true;
    buffer[0] = L'\0';
    DWORD status = packageString ? m_QvVORPLocale.LoadPkgString(package, id, buffer.data(), kTextChars)
                                 : m_QvVORPLocale.LoadString(id, buffer.data(), kTextChars);
    if (status != 0) {
      CATEGORIES_LOG(4, kFunction, kLoadFailed, static_cast<int>(id), static_cast<int>(status));
      return false;
    }
    field = buffer.data();
    return true;
  };

  // Chooses which configuration is applied at the end. InstalledState applies the installed values
  // and, in the not-installed view, the not-installed ones over them; NotInstalledState skips the
  // installed values; Finish skips both. A type missing from the table keeps InstalledState, so
  // configuration alone can describe it.
  enum class Next { InstalledState, NotInstalledState, Finish } next = Next::InstalledState;
  if (GetProtTypePropsFromCShim(typeId, providerClass, display) == 0) {
    int32_t priority = 0;
    // A configured priority replaces the provider's. If the provider gives 10 and the
    // configuration 30, the type gets 30; without a configured value it keeps 10.
    if (GetProtTypePriority(typeId, priority) == 0) display.priority = priority;
    next = Next::NotInstalledState;
  } else {
    // Only the table's route sets the spin state; after a provider's answer it stays as the
    // caller's record had it.
    display.nSpinIconState = 0;
    CATEGORIES_LOG(1, kFunction, L"nSpinIconState: %d for type:%s", display.nSpinIconState, typeId.c_str());
    if (const TypeTableRow* row = ProtTables::type(typeId.c_str())) {
      int32_t priority = 0;
      if (GetProtTypePriority(typeId, priority) != 0) {
        CATEGORIES_LOG(1, kFunction, L"Get priority from registry failed for type:%s, use default one", typeId.c_str());
        // The table's priority is used only when none is configured.
        priority = row->priority;
      }
      display.priority = priority;
      CATEGORIES_LOG(1, kFunction, L"Priority: %d for type:%s", priority, typeId.c_str());
      if (_wcsicmp(typeId.c_str(), ProtIds::kRealtimeScan) == 0 || _wcsicmp(typeId.c_str(), ProtIds::kUpdateRunning) == 0) {
        display.nSpinIconState = 1;
      }
      // Without a name the rest of the table row is skipped, and the installed configuration too.
      if (!load(row->nameId, true, display.name)) {
        next = Next::NotInstalledState;
      } else if (!notInstalledView) {
        // A status text that fails to load is only logged; the description's result decides
        // whether the configuration is applied.
        load(row->statusId, false, display.statusText);
        const bool described = load(row->descriptionId, true, display.description);
        display.extraText.clear();
        display.extraValue = 0;
        display.helpContext = row->helpInstalled ? row->helpInstalled : L"";
        display.linkContext = row->linkContext ? row->linkContext : L"";
        // Without link text the link type is 0, so the record never names a kind of link that has
        // no target.
        display.linkType = row->linkContext ? row->linkType : 0;
        if (!described) next = Next::Finish;
      } else {
        load(row->notInstalledStatusId, true, display.statusText);
        // On failure the link and help fields keep their earlier values, and only the
        // not-installed configuration can still change them.
        if (!load(row->notInstalledDescriptionId, true, display.description)) {
          next = Next::NotInstalledState;
        } else {
          display.extraText.clear();
          display.extraValue = 0;
          display.helpContext = row->helpNotInstalled ? row->helpNotInstalled : L"";
          // The link leads to the app's own page: an app code of abc gives
          // personalization?appid=abc.
          display.linkContext = std::wstring(L"personalization") + L"?appid=" + row->appCode;
          display.linkType = 1;
        }
      }
    }
  }
  if (next == Next::InstalledState) ApplyInstalledStateConfig(typeId, display);
  // Comes after the installed values so that in the not-installed view its own values win.
  if (next != Next::Finish && notInstalledView) ApplyNotInstalledStateConfig(typeId, display);
  display.notInstalledView = notInstalledView;
  display.providerClass = providerClass;
  return S_OK;
}

// Starts from the suite's own texts for the type, then removes what belongs to the suite: the link
// and the provider class.
HRESULT CQvCategories::thirdPartyTypeProps(const wchar_t* typeId, const wchar_t* function, ProtTypeDisplay& display) {
  HRESULT hr = GetProtTypeProps(typeId, GUID{}, display, 0);
  if (hr != 0) {
    CATEGORIES_LOG(4, function, L"Failed to call GetProtTypeProps, lRet = %d", static_cast<int>(hr));
    return hr;
  }
  display.severity = 0;
  display.linkType = 0;
  display.linkContext.clear();
  // Must follow GetProtTypeProps, which writes the empty class it was given into this field. The
  // marker is what tells the type apart as another vendor's.
  display.providerClass = ProtIds::kThirdPartyMarker;
  return S_OK;
}

HRESULT CQvCategories::GetThirdPartyAVTypeProps(ProtTypeDisplay& display) {
  HRESULT hr = thirdPartyTypeProps(ProtIds::kAntivirus, L"CQvCategories::GetThirdPartyAVTypeProps", display);
  // With no detected product the name stays the one GetProtTypeProps found.
  if (hr == 0 && m_thirdPartyAV.present()) display.name = m_thirdPartyAV.displayName;
  return hr;
}

HRESULT CQvCategories::GetThirdPartyFWTypeProps(ProtTypeDisplay& display) {
  HRESULT hr = thirdPartyTypeProps(ProtIds::kFirewall, L"CQvCategories::GetThirdPartyFWTypeProps", display);
  if (hr != 0) return hr;
  if (m_thirdPartyFW.present()) {
    display.name = m_thirdPartyFW.displayName;
  } else {
    std::vector<wchar_t> name(kTextChars, L'\0');
    // With no firewall product detected, string 20240 serves as the name, the same string
    // GetProtProblemProps uses as the title of kNoFirewall. If it does not load, the type's
    // earlier name remains.
    if (m_QvVORPLocale.LoadString(20240, name.data(), kTextChars) == 0) display.name = name.data();
  }
  return S_OK;
}

HRESULT CQvCategories::GetProtProblemPropsFromCShim(const std::wstring& typeId, const GUID& providerClass,
                                                    int32_t problemId, uint32_t severity,
                                                    ProtProblemDisplay& display) {
  static const wchar_t kFunction[] = L"CQvCategories::GetProtProblemPropsFromCShim";
  if (ProtIds::isNoProviderClass(providerClass)) return E_FAIL;
  Norvel::ComPtr<IQvProtectionCShim> shim;
  HRESULT hr = createProviderObject(providerClass, shim, kFunction, L"GetProtProblemPropsFromCShim");
  if (hr != 0) return hr;
  QvProblemDescription description{};
  hr = shim->GetProblemDescription(typeId.c_str(), static_cast<uint32_t>(problemId), &description);
  // Here E_NOTIMPL is logged as well, unlike for type descriptions.
  if (FAILED(hr)) {
    CATEGORIES_LOG(3, kFunction, L"Failed to call GetProblemDescription, clsidCShimProvider.Data1 = 0x%x, hr = 0x%x",
                   static_cast<unsigned>(providerClass.Data1), static_cast<unsigned>(hr));
    freeTexts({&description.title, &description.titleRightText, &description.description, &description.linkContext});
    return hr;
  }
  display.typeId = typeId;
  display.problemId = problemId;
  // The severity is the one the caller passed in; the provider's description supplies the
  // affinity, the link and the texts.
  display.severity = severity;
  display.affinity = description.affinity;
  display.linkType = description.linkType;
  takeText(description.title, display.title);
  takeText(description.titleRightText, display.titleRightText);
  takeText(description.description, display.description);
  takeText(description.linkContext, display.linkContext);
  return hr;
}

// Tries the provider's object, then the table, and gives E_FAIL when the table has no such
// problem. Unlike for types, a text that fails to load ends the call with an error, leaving the
// fields set so far in the record. That error is the load's status unchanged: a status of 2 comes
// back as 2, which FAILED() does not catch, so callers must compare with 0.
HRESULT CQvCategories::GetProtProblemProps(const std::wstring& typeId, const GUID& providerClass, int32_t problemId,
                                           uint32_t severity, ProtProblemDisplay& display) {
  static const wchar_t kFunction[] = L"CQvCategories::GetProtProblemProps";
  if (GetProtProblemPropsFromCShim(typeId, providerClass, problemId, severity, display) == 0) return S_OK;
  const ProblemTableRow* row = ProtTables::problem(typeId.c_str(), static_cast<uint32_t>(problemId));
  if (row == nullptr) return E_FAIL;
  display.typeId = typeId;
  display.problemId = problemId;
  display.severity = severity;
  GetProblemAffinity(typeId, problemId, display.affinity);
  std::vector<wchar_t> buffer(kTextChars, L'\0');
  DWORD failed = 0;
  auto load = [&](uint32_t id, std::wstring& field) {
    buffer[0] = L'\0';
    DWORD status = m_QvVORPLocale.LoadString(id, buffer.data(), kTextChars);
    if (status != 0) {
      CATEGORIES_LOG(4, kFunction, kLoadFailed, static_cast<int>(id), static_cast<int>(status));
      // Kept outside the lambda because the lambda returns only true or false, while the method
      // returns the status.
      failed = status;
      return false;
    }
    field = buffer.data();
    return true;
  };
  if (row->descriptionId != 0 && !load(row->descriptionId, display.description)) return static_cast<HRESULT>(failed);
  if (row->summaryId != 0 && !load(row->summaryId, display.summaryText)) return static_cast<HRESULT>(failed);
  // These three problems ignore the row's title id. For another vendor's antivirus or firewall
  // being off, the title is that product's detected name, which no string table can hold; other
  // problems take the title from the row.
  if (problemId == static_cast<int32_t>(ProtIds::kOtherAntivirusOff)) {
    display.title = m_thirdPartyAV.displayName;
  } else if (problemId == static_cast<int32_t>(ProtIds::kNoFirewall)) {
    if (!load(20240, display.title)) return static_cast<HRESULT>(failed);
  } else if (problemId == static_cast<int32_t>(ProtIds::kOtherFirewallOff)) {
    display.title = m_thirdPartyFW.displayName;
  } else if (row->titleId != 0 && !load(row->titleId, display.title)) {
    return static_cast<HRESULT>(failed);
  }
  if (row->rightTextId != 0 && !load(row->rightTextId, display.titleRightText)) return static_cast<HRESULT>(failed);
  display.linkContext = row->linkContext ? row->linkContext : L"";
  // As for types, a row without link text gets link type 0.
  display.linkType = row->linkContext ? row->linkType : 0;
  return S_OK;
}
