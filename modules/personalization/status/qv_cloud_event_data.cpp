/*
 * Keeps cloud event definitions as numbered subkeys in the 64-bit view of HKLM and turns them into
 * records for the Metro message. A definition has a source type: 0 carries its own text, 1 names a
 * registry value and 2 names a statistic. Loading reads SourceType first, then the values that
 * type needs, and for types 1 and 2 fetches the current text at once. Saving sends each value
 * through one write routine, which writes directly when elevated and otherwise through an
 * out-of-process helper. Failed loads leave sourceType_ at -1.
 */
#include "status/qv_cloud_event_data.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <new>

#include "base/qv_registry.h"
#include "base/qv_util_loader.h"
#include "base/unique_handle.h"
#include "runtime/trust_validator.h"
#include "services/secret_mask.h"
#include "status/query_reads.h"
#include "status/qv_metro_message.h"
#include "suite/qv_light_weight_api_wrapper.h"

// The trailing backslash matters: CloudEventKeyPath appends the event number straight to this
// text.
const wchar_t CQvCloudEventData::kRootKey[] = L"SOFTWARE\\Quorva\\QWK\\QvCloudEventData\\";

namespace {

const wchar_t kSource[] = L"..\\..\\include\\QvCloudEventData";
// Puts kSource into each message. CAggregationData calls NV_LOG_MASKED itself because it logs
// under another source name.
#define EVENT_LOG(level, function, ...) NV_LOG_MASKED(level, kSource, function, __VA_ARGS__)

// Definitions are read and written with the same flags, so what Save stores is what _LoadSource
// looks up. The value a type 1 definition points to is read with the view flag alone.
constexpr DWORD kProtected64 = QV_REG_PROTECTED | QV_REG_VIEW_64;
constexpr DWORD kTextBytes = 128;
// 128 bytes are 64 UTF-16 units, terminator included, so a text read from the registry has at most
// 63 characters.
constexpr unsigned kTextUnits = kTextBytes / sizeof(wchar_t);
// The surrogate helper, an out-of-process server of the suite.

std::unique_ptr<wchar_t[]> copyText(const wchar_t* text) {
  if (text == nullptr) return nullptr;
  const size_t length = wcslen(text);
  std::unique_ptr<wchar_t[]> copy(new (std::nothrow) wchar_t[length + 1]);
  if (copy) wmemcpy(copy.get(), text, length + 1);
  return copy;
}

// A protected value of at most 128 bytes, cut to 63 units when it fills the buffer unterminated.
DWORD readProtected(const std::wstring& key, const wchar_t* name, DWORD& type, wchar_t (&text)[kTextUnits + 1],
                    DWORD* number = nullptr) {
  // Zeroed and two bytes longer than the size offered to the query, so a wide terminator follows
  // even a completely filled 128 bytes.
  BYTE data[kTextBytes + 2] = {};
  DWORD size = kTextBytes;
  type = REG_NONE;
  DWORD result = QvRegQueryValue(HKEY_LOCAL_MACHINE, key.c_str(), name, &type, data, &size, kProtected64);
  if (result != 0) return result;
  // The number is set only for a four-byte REG_DWORD; otherwise the caller's initial value stays.
  if (type == REG_DWORD && number != nullptr && size == 4) memcpy(number, data, 4);
  // Other types leave the text untouched, and REG_EXPAND_SZ is copied without expanding its
  // variables. Callers decide from the returned type what they accept.
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    memcpy(text, data, kTextBytes);
    text[kTextUnits - 1] = L'\0';
    text[kTextUnits] = L'\0';
    // Registry strings need not be stored with a terminator, so the end is taken from the byte
    // count. Eight bytes holding "abcd" give 4 units and text[4] is set to null; a full 128 bytes
    // give 64 units, and the cut at index 63 applies instead.
    const size_t units = size / sizeof(wchar_t);
    if (units < kTextUnits) text[units] = L'\0';
  }
  return 0;
}

// The output is written only on success. A value of another type or size yields
// ERROR_INVALID_DATA, so callers can tell it from a number that is really 0.
DWORD readDword(const std::wstring& key, const wchar_t* name, DWORD& value) {
  DWORD type = REG_NONE;
  DWORD size = 4;
  DWORD data = 0;
  DWORD result = QvRegQueryValue(HKEY_LOCAL_MACHINE, key.c_str(), name, &type, &data, &size, kProtected64);
  if (result != 0) return result;
  if (type != REG_DWORD || size != 4) return ERROR_INVALID_DATA;
  value = data;
  return 0;
}

// An empty name fails, and so does one with a sign: "-5" is not taken as an event number.
bool allDigits(const std::wstring& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// Also used on names that are not numeric, for sorting: "12abc" gives 12 and "abc" gives 0.
// Numbers too large for a long are clamped to its maximum, which CloudEventKeyPath then refuses
// for its length.
long leadingNumber(const std::wstring& name) { return wcstol(name.c_str(), nullptr, 10); }

}  // namespace

bool CloudEventKeyPath(int32_t eventKey, std::wstring& path) {
  // Room for nine characters and the terminator. 999999999 fits, while 1000000000 and above make
  // swprintf fail, and the key is refused rather than shortened to another event's number.
  wchar_t number[10];
  int written = swprintf(number, 10, L"%d", eventKey);
  if (written < 0 || written >= 10) return false;
  path = std::wstring(CQvCloudEventData::kRootKey) + number;
  // The root has 37 characters and the number at most 9, so paths reach 46. The limit would matter
  // only if kRootKey grew a lot.
  return path.size() <= 260;
}

// ---- the writer's platform ----

bool CloudEventWriterPlatform::isElevated() { return QvUtilInternal::isAdministrator(); }

// Asks for a local server, so the registry write runs in the helper's process with that process's
// rights. On success the caller holds the reference; _MyRegWriteValue keeps it in helper_.
HRESULT CloudEventWriterPlatform::createRegistryWriter(IQvAdminPrivilegeOperationHelper** writer) {
  return Norvel::createInstanceViaValidatingFactory(Norvel::CLSID_QvAdminPrivilegeHelper, nullptr,
                                            CLSCTX_LOCAL_SERVER, Norvel::IID_IQvAdminPrivilegeOperationHelper,
                                            reinterpret_cast<void**>(writer));
}

DWORD CloudEventWriterPlatform::writeProtected(const wchar_t* keyPath, const wchar_t* valueName, DWORD type,
                                               const void* data, DWORD size) {
  return QvRegSetValue(HKEY_LOCAL_MACHINE, keyPath, valueName, type, data, size, kProtected64);
}

// ---- one definition ----

CQvCloudEventData::CQvCloudEventData(int32_t eventKey) : platform_(std::make_shared<CloudEventWriterPlatform>()) {
  DWORD result = _LoadSource(eventKey);
  if (result != 0) {
    EVENT_LOG(4, L"CQvCloudEventData::CQvCloudEventData", L"failed to load data source for eventKey: %d", eventKey);
  }
}

// Builds a type 0 definition in memory without touching the registry; Save stores it. Aggregation
// types other than 1 and 2 become 0, and any force flag other than 1 becomes 0. Null text, or a
// failed copy, leaves the source type at -1.
CQvCloudEventData::CQvCloudEventData(int32_t eventKey, uint32_t aggregationType, uint32_t forceUpload,
                                     const wchar_t* text)
    : eventKey_(eventKey), platform_(std::make_shared<CloudEventWriterPlatform>()) {
  aggregationType_ = (aggregationType == 1 || aggregationType == 2) ? aggregationType : 0;
  forceUpload_ = forceUpload == 1 ? 1 : 0;
  value_ = copyText(text);
  sourceType_ = value_ ? 0 : -1;
}

CQvCloudEventData::~CQvCloudEventData() = default;

// The copy is made before the old text is released, so passing the field's own text works. Null
// clears the field.
void CQvCloudEventData::setText(std::unique_ptr<wchar_t[]>& field, const wchar_t* text) { field = copyText(text); }

// Stores the numbers as given, without the range checks of the constructors, and leaves eventKey_
// alone. It does not fetch anything: for types 1 and 2 the value is the one passed in until
// LoadDataFromSource runs.
void CQvCloudEventData::setDefinition(int32_t sourceType, uint32_t aggregationType, uint32_t forceUpload,
                                      const wchar_t* value, const wchar_t* first, const wchar_t* second) {
  sourceType_ = sourceType;
  aggregationType_ = aggregationType;
  forceUpload_ = forceUpload;
  setText(value_, value);
  setText(first_, first);
  setText(second_, second);
}

// Each early exit puts sourceType_ back to -1, so a half-read definition is not taken for a usable
// one. SourceType and the values it calls for are required; AggregationType and IsForceUpload fall
// back to 0.
DWORD CQvCloudEventData::_LoadSource(int32_t eventKey) {
  static const wchar_t kFunction[] = L"CQvCloudEventData::_LoadSource";
  sourceType_ = -1;
  std::wstring key;
  if (!CloudEventKeyPath(eventKey, key)) {
    EVENT_LOG(4, kFunction, L"failed to generate the registry key for eventKey: %d", eventKey);
    return ERROR_INVALID_DATA;
  }
  DWORD sourceType = 0;
  DWORD result = readDword(key, L"SourceType", sourceType);
  if (result != 0) {
    EVENT_LOG(4, kFunction,
              L"Failed to read REGVALUE_QVCLOUD_SOURCETYPE value from registry (%s) for eventKey: %d - error %d",
              L"SourceType", eventKey, result);
  } else if (sourceType <= 2) {
    sourceType_ = static_cast<int32_t>(sourceType);
  }
  if (sourceType_ == -1) {
    EVENT_LOG(4, kFunction, L"Invalid SOURCETYPE");
    return ERROR_INVALID_DATA;
  }
  // Set only once the source type is known to be good; after an earlier failure the key keeps its
  // initial value.
  eventKey_ = eventKey;
  DWORD aggregation = 0;
  if (DWORD read = readDword(key, L"AggregationType", aggregation); read != 0) {
    EVENT_LOG(4, kFunction,
              L"Failed to read REGVALUE_QVCLOUD_AGGREGATIONTYPE value from registry (%s) for eventKey: %d - error %d",
              L"AggregationType", eventKey, read);
    aggregation = 0;
  }
  aggregationType_ = (aggregation == 1 || aggregation == 2) ? aggregation : 0;
  DWORD force = 0;
  if (DWORD read = readDword(key, L"IsForceUpload", force); read != 0) {
    EVENT_LOG(4, kFunction,
              L"Failed to read REGVALUE_QVCLOUD_ISFORCEUPLOAD value from registry (%s) for eventKey: %d - error %d",
              L"IsForceUpload", eventKey, read);
    force = 0;
  }
  forceUpload_ = force == 1 ? 1 : 0;

  wchar_t text[kTextUnits + 1] = {};
  DWORD type = REG_NONE;
  if (sourceType_ == 0) {
    DWORD number = 0;
    result = readProtected(key, L"Value", type, text, &number);
    if (result != 0) {
      EVENT_LOG(4, kFunction, L"Failed to read REGVALUE_QVCLOUD_VALUE for eventKey: %d, dwRet = %d", eventKey, result);
      sourceType_ = -1;
      return result;
    }
    // A number is accepted as well as a string and kept as decimal text, so a DWORD of 42 becomes
    // "42". REG_EXPAND_SZ is refused here although readProtected copies it.
    if (type == REG_DWORD) {
      swprintf(text, kTextUnits, L"%u", number);
    } else if (type != REG_SZ) {
      EVENT_LOG(4, kFunction, L"Un-expected type when reading REGVALUE_QVCLOUD_VALUE for eventKey: %d, dwRet = %d",
                eventKey, type);
      sourceType_ = -1;
      return ERROR_INVALID_DATA;
    }
    value_ = copyText(text);
    if (!value_) {
      EVENT_LOG(4, kFunction, L"Failed to allocate pszValue memory for eventKey: %d, dwRet = %d", eventKey, 0);
      sourceType_ = -1;
      return ERROR_INVALID_DATA;
    }
    return 0;
  }
  // Types 1 and 2 share the code below: each needs two texts, where to look and what to look for.
  // Only the registry source insists on REG_SZ.
  const bool registrySource = sourceType_ == 1;
  const wchar_t* firstName = registrySource ? L"RegKeyName" : L"ActivityCategoryPath";
  const wchar_t* secondName = registrySource ? L"RegValueName" : L"ActivityDataName";
  result = readProtected(key, firstName, type, text);
  if (result != 0 || (registrySource && type != REG_SZ)) {
    EVENT_LOG(4, kFunction,
              result != 0 ? (registrySource ? L"Failed to read REGVALUE_QVCLOUD_REGKEYNAME for eventKey: %d, dwRet = %d"
                                            : L"Failed to read REGVALUE_QVCLOUD_ACTIVITYCATEGORYPATH for eventKey: %d, dwRet = %d")
                          : L"Un-expected type when reading REGVALUE_QVCLOUD_REGKEYNAME for eventKey: %d, dwRet = %d",
              eventKey, result != 0 ? result : type);
    sourceType_ = -1;
    return result != 0 ? result : ERROR_INVALID_DATA;
  }
  first_ = copyText(text);
  wchar_t text2[kTextUnits + 1] = {};
  result = readProtected(key, secondName, type, text2);
  if (result != 0 || (registrySource && type != REG_SZ)) {
    EVENT_LOG(4, kFunction,
              registrySource ? L"Failed to read REGVALUE_QVCLOUD_REGVALUENAME for eventKey: %d, dwRet = %d"
                             : L"Failed to read REGVALUE_QVCLOUD_ACTIVITYDATANAME for eventKey: %d, dwRet = %d",
              eventKey, result != 0 ? result : type);
    first_.reset();
    sourceType_ = -1;
    return result != 0 ? result : ERROR_INVALID_DATA;
  }
  second_ = copyText(text2);
  if (!first_ || !second_) {
    first_.reset();
    second_.reset();
    sourceType_ = -1;
    return ERROR_INVALID_DATA;
  }
  // The result is not passed on: the definition itself is complete, and LoadDataFromSource can be
  // called again later to fetch the value.
  LoadDataFromSource();
  return 0;
}

// Refreshes value_ from the place that first_ and second_ name. Type 0 is refused before value_ is
// touched, since its text is the definition itself and would be lost.
DWORD CQvCloudEventData::LoadDataFromSource() {
  static const wchar_t kFunction[] = L"CQvCloudEventData::LoadDataFromSource";
  if (sourceType_ != 1 && sourceType_ != 2) return ERROR_INVALID_DATA;
  // Dropped first, so a failed refresh can't leave the previous text looking current.
  value_.reset();
  if (first_ && second_) {
    wchar_t text[kTextUnits + 1] = {};
    if (sourceType_ == 1) {
      BYTE data[kTextBytes + 2] = {};
      DWORD size = kTextBytes;
      DWORD type = REG_NONE;
      DWORD result = QvRegQueryValue(HKEY_LOCAL_MACHINE, first_.get(), second_.get(), &type, data, &size, QV_REG_VIEW_64);
      if (result == 0 && type == REG_DWORD && size == 4) {
        DWORD number = 0;
        memcpy(&number, data, 4);
        swprintf(text, kTextUnits, L"%u", number);
      } else if (result == 0 && type == REG_SZ) {
        // Both buffers start zeroed, so a shorter string ends at the zeros after it. Only one that
        // fills all 64 units needs the cut.
        memcpy(text, data, kTextBytes);
        text[kTextUnits - 1] = L'\0';
      } else {
        EVENT_LOG(4, kFunction, L"Failed to read dataSourceRegistry value for eventKey: %d, dwRet = %d, set it to empty",
                  eventKey_, result);
        // An unreadable value or one of another type counts as empty text, not as a failure:
        // value_ becomes "" and the method returns 0.
        text[0] = L'\0';
      }
    } else {
      // The unsigned statistic is printed as signed, so 4294967295 appears as "-1". A statistic
      // that can't be read appears as "0".
      swprintf(text, kTextUnits, L"%d", static_cast<int>(CAggregationData::GetStatData(first_.get(), second_.get())));
    }
    value_ = copyText(text);
  }
  return value_ ? 0 : ERROR_INVALID_DATA;
}

// Appends to the list and leaves its existing entries alone. The pointers are created with new,
// and the caller must delete them. A root key that is missing or has no subkeys counts as success
// with nothing added.
DWORD CQvCloudEventData::LoadAllRegisteredData(std::vector<CQvCloudEventData*>& list) {
  static const wchar_t kFunction[] = L"CQvCloudEventData::LoadAllRegisteredData";
  Norvel::UniqueHKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRootKey, 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                    key.put()) != ERROR_SUCCESS) {
    EVENT_LOG(1, kFunction, L"Leave");
    return 0;
  }
  DWORD count = 0;
  DWORD longest = 0;
  if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS ||
      count == 0) {
    EVENT_LOG(1, kFunction, L"Leave");
    return 0;
  }
  // RegQueryInfoKeyW reports the longest name without its terminator, hence the extra unit.
  std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[longest + 1]);
  if (!buffer) return ERROR_NOT_ENOUGH_MEMORY;
  std::vector<std::wstring> names;
  for (DWORD i = 0; i < count; ++i) {
    // RegEnumKeyExW overwrites the length with that of the name it returned, so it has to be reset
    // on each pass or a longer name would no longer fit.
    DWORD length = longest + 1;
    if (RegEnumKeyExW(key.get(), i, buffer.get(), &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
      names.emplace_back(buffer.get(), length);
    }
  }
  // Orders by number instead of by text: "9" comes before "10". Names are collected first because
  // the order can only be set once all are known.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::wstring& a, const std::wstring& b) { return leadingNumber(a) < leadingNumber(b); });
  for (const auto& name : names) {
    EVENT_LOG(1, kFunction, L"Sub key name: %s", name.c_str());
    if (!allDigits(name)) {
      EVENT_LOG(4, kFunction, L"the order:%s is ignored, cause it is a not numeric value", name.c_str());
      continue;
    }
    auto* event = new (std::nothrow) CQvCloudEventData(static_cast<int32_t>(leadingNumber(name)));
    if (event == nullptr) {
      EVENT_LOG(4, kFunction, L"the order:%s is ignored, failed to allocate memory", name.c_str());
    } else if (!event->valid()) {
      // Not yet in the list, so it must be freed here.
      delete event;
      EVENT_LOG(4, kFunction, L"the order:%s is ignored, the data is invalid", name.c_str());
    } else {
      list.push_back(event);
      EVENT_LOG(1, kFunction, L"the order:%s is loaded", name.c_str());
    }
  }
  EVENT_LOG(1, kFunction, L"Leave");
  return 0;
}

// Tries every write even after one has failed, and returns the first error. A failed Save may
// therefore have stored part of the definition.
DWORD CQvCloudEventData::Save() {
  static const wchar_t kFunction[] = L"CQvCloudEventData::Save";
  if (!valid()) return ERROR_INVALID_DATA;
  std::wstring key;
  if (!CloudEventKeyPath(eventKey_, key)) {
    EVENT_LOG(4, kFunction, L"failed to generate the registry key");
    return ERROR_INVALID_DATA;
  }
  DWORD first = 0;
  auto note = [&](DWORD result, const wchar_t* message) {
    if (result == 0) return;
    EVENT_LOG(4, kFunction, message, result);
    if (first == 0) first = result;
  };
  note(_WriteRegVaule(key.c_str(), L"EventKey", static_cast<DWORD>(eventKey_)),
       L"Failed to write REGVALUE_QVCLOUD_EVENTKEY, dwRet = %d");
  // Values belonging to another source type are not removed from the key; _LoadSource reads only
  // those that the stored SourceType calls for.
  note(_WriteRegVaule(key.c_str(), L"AggregationType", aggregationType_),
       L"Failed to write REGVALUE_QVCLOUD_AGGREGATIONTYPE, dwRet = %d");
  note(_WriteRegVaule(key.c_str(), L"IsForceUpload", forceUpload_ == 1 ? 1u : 0u),
       L"Failed to write REGVALUE_QVCLOUD_ISFORCEUPLOAD, dwRet = %d");
  if (sourceType_ == 0 && value_) {
    note(_WriteRegVaule(key.c_str(), L"Value", value_.get()), L"Failed to write REGVALUE_QVCLOUD_VALUE, dwRet = %d");
  } else if (sourceType_ == 1) {
    note(_WriteRegVaule(key.c_str(), L"RegKeyName", first_.get()),
         L"Failed to write REGVALUE_QVCLOUD_REGKEYNAME, dwRet = %d");
    note(_WriteRegVaule(key.c_str(), L"RegValueName", second_.get()),
         L"Failed to write REGVALUE_QVCLOUD_REGVALUENAME, dwRet = %d");
  } else if (sourceType_ == 2) {
    note(_WriteRegVaule(key.c_str(), L"ActivityCategoryPath", first_.get()),
         L"Failed to write REGVALUE_QVCLOUD_ACTIVITYCATEGORYPATH, dwRet = %d");
    note(_WriteRegVaule(key.c_str(), L"ActivityDataName", second_.get()),
         L"Failed to write REGVALUE_QVCLOUD_ACTIVITYDATANAME, dwRet = %d");
  }
  // Written last: a new key without SourceType is refused by _LoadSource, so a reader does not
  // pick up a definition whose other values are still being written.
  note(_WriteRegVaule(key.c_str(), L"SourceType", static_cast<DWORD>(sourceType_)),
       L"Failed to write REGVALUE_QVCLOUD_SOURCETYPE, dwRet = %d");
  return first;
}

// A null text is an error, not an empty value. Save relies on this for types 1 and 2, where it
// passes first_ and second_ unchecked.
DWORD CQvCloudEventData::_WriteRegVaule(const wchar_t* keyPath, const wchar_t* valueName, const wchar_t* text) {
  static const wchar_t kFunction[] = L"CQvCloudEventData::_WriteRegVaule";
  if (keyPath == nullptr || valueName == nullptr || text == nullptr) {
    EVENT_LOG(4, kFunction, L"Could not proceed _WriteRegVaule because lpszRegSubKeyName or lpszRegValueName is NULL");
    return ERROR_INVALID_PARAMETER;
  }
  // The size is in bytes and counts the terminator: "abc" is stored as 8 bytes.
  DWORD result = _MyRegWriteValue(keyPath, valueName, REG_SZ, text,
                                  static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
  if (result != 0) {
    EVENT_LOG(4, kFunction, L"failed to write RegValue (%s\\%s), lRetVal = %d", keyPath, valueName, result);
  } else {
    EVENT_LOG(1, kFunction, L"succeed to write RegValue (%s\\%s)", keyPath, valueName);
  }
  return result;
}

DWORD CQvCloudEventData::_WriteRegVaule(const wchar_t* keyPath, const wchar_t* valueName, DWORD number) {
  static const wchar_t kFunction[] = L"CQvCloudEventData::_WriteRegVaule";
  if (keyPath == nullptr || valueName == nullptr) {
    EVENT_LOG(4, kFunction, L"Could not proceed _WriteRegVaule because lpszRegSubKeyName or lpszRegValueName is NULL");
    return ERROR_INVALID_PARAMETER;
  }
  DWORD result = _MyRegWriteValue(keyPath, valueName, REG_DWORD, &number, 4);
  if (result != 0) {
    EVENT_LOG(4, kFunction, L"failed to write RegValue (%s\\%s), lRetVal = %d", keyPath, valueName, result);
  } else {
    EVENT_LOG(1, kFunction, L"succeed to write RegValue (%s\\%s)", keyPath, valueName);
  }
  return result;
}

DWORD CQvCloudEventData::_MyRegWriteValue(const wchar_t* keyPath, const wchar_t* valueName, DWORD type,
                                          const void* data, DWORD size) {
  static const wchar_t kFunction[] = L"CQvCloudEventData::_MyRegWriteValue";
  // The probe runs once per object, and its outcome is kept. If the helper can't be created, later
  // writes fail at the helper_ check below without another attempt.
  if (!probed_) {
    probed_ = true;
    elevated_ = platform_->isElevated();
    if (!elevated_) {
      HRESULT hr = platform_->createRegistryWriter(helper_.put());
      if (FAILED(hr) || !helper_) {
        helper_.reset();
        EVENT_LOG(4, kFunction, L"failed to call QvCreateInstanceNoAuth(CLSID_CoQvSurrogateHelper) returned %x", hr);
        return ERROR_INVALID_DATA;
      }
    }
  }
  if (elevated_) return platform_->writeProtected(keyPath, valueName, type, data, size);
  if (!helper_) {
    EVENT_LOG(4, kFunction, L"failed to call QvCreateInstanceNoAuth(CLSID_CoQvSurrogateHelper)");
    return ERROR_INVALID_DATA;
  }
  Norvel::UniqueBstr key(SysAllocString(keyPath));
  Norvel::UniqueBstr name(SysAllocString(valueName));
  // A predefined root is the same in every process, unlike an opened key, so it can be handed to
  // the helper. The cast keeps the low 32 bits, 0x80000002, which identify HKEY_LOCAL_MACHINE.
  // Size comes before data here, the reverse of writeProtected.
  HRESULT hr = helper_->SetRegistryValue(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(HKEY_LOCAL_MACHINE)),
                                         key.get(), name.get(), type, size,
                                         static_cast<BYTE*>(const_cast<void*>(data)), 1);
  if (FAILED(hr)) {
    EVENT_LOG(4, kFunction, L"SetRegistryValue(hKey, NULL, %s/%s) returned %x", keyPath, valueName, hr);
    // Callers expect a Win32 code, so the HRESULT is only logged and each helper failure is
    // returned as this one error.
    return ERROR_INVALID_DATA;
  }
  return 0;
}

// Copies the text already held and does not refresh it; for types 1 and 2 call LoadDataFromSource
// first when a current value is needed. A missing text gives an empty value and still succeeds.
DWORD CQvCloudEventData::ExportToMetroMessageEventData(Quorva::Platform::Metro::MetroEventRecord* record) const {
  static const wchar_t kFunction[] = L"CQvCloudEventData::ExportToMetroMessageEventData";
  if (!valid()) {
    EVENT_LOG(4, kFunction, L"Invalid QvCloudEventData");
    return ERROR_INVALID_DATA;
  }
  if (record == nullptr) {
    EVENT_LOG(4, kFunction, L"Invalid pQvMetroMessageEventData");
    return ERROR_INVALID_DATA;
  }
  record->key = eventKey_;
  record->aggregationType = aggregationType_;
  record->forceUpload = forceUpload_ == 1 ? 1 : 0;
  // Clears all 64 units, and the copy below fills at most 63, so the last stays null. This matters
  // because wcsncpy adds no terminator when it cuts: a text of 70 characters keeps its first 63.
  wmemset(record->value, L'\0', 64);
  if (value_) {
    wcsncpy(record->value, value_.get(), 63);
  } else {
    EVENT_LOG(4, kFunction, L"Empty QvCloudEventData, set to empty");
  }
  return 0;
}

// Returns 0 when the query fails or the type is unsupported, so a caller can't tell these from a
// statistic that is really 0; only the log shows the difference.
uint32_t CAggregationData::GetStatData(const wchar_t* categoryPath, const wchar_t* dataName) {
  static const wchar_t kAggregationSource[] = L"..\\..\\include\\QvAggregationData";
  static const wchar_t kFunction[] = L"CAggregationData::GetStatData";
  Norvel::UniqueVariant data;
  QvStatisticRecord record{};
  HRESULT hr = QueryReads::statistic(categoryPath, dataName, data.put(), &record);
  if (FAILED(hr)) {
    NV_LOG_MASKED(4, kAggregationSource, kFunction, L"GetStatisticData failed, HRESULT = %x", hr);
    return 0;
  }
  // Both types share the same 32 bits of the variant, so a signed -1 is returned as 4294967295 and
  // the cast in LoadDataFromSource turns it back.
  if (data.get().vt == VT_I4 || data.get().vt == VT_UI4) return data.get().ulVal;
  NV_LOG_MASKED(4, kAggregationSource, kFunction, L"GetStatisticData failed, data type %d is not supported",
                data.get().vt);
  return 0;
}
