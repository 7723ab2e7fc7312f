/*
 * Reads an alert's width and details height from a UI configuration document reached over COM,
 * choosing the node of the user's UI language and falling back to en-us. Open first closes what
 * was open, then settles the languages, joins a COM apartment, creates the configuration object
 * and opens the document. ReadSyncAlertSize builds an XPath query, fetches the attributes of the
 * selected node and parses both numbers. It needs a successful Open, since it works on the
 * document held from there. Close releases what Open acquired and also cleans up after a failed
 * Open.
 */
#include "qv_ui_config.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <new>

#include "base/wide_format.h"
#include "runtime/checked_library.h"
#include "runtime/rt_mui.h"
#include "runtime/trust_validator.h"

namespace {

constexpr wchar_t kDefaultLanguage[] = L"en-us";
constexpr wchar_t kLibraryName[] = L"QvUiCfg.dll";

struct UiLanguage {
  LANGID id;
  const wchar_t* name;
};

// Sorted by id.
constexpr UiLanguage kUiLanguages[] = {
    {0, L"Neutral"}, {1025, L"ar-sa"}, {1026, L"bg"}, {1027, L"ca"}, {1028, L"zh-tw"}, {1029, L"cs"}, {1030, L"da"},
    {1031, L"de"}, {1032, L"el"}, {1033, L"en-us"}, {1034, L"es"}, {1035, L"fi"}, {1036, L"fr"}, {1037, L"he"},
    {1038, L"hu"}, {1039, L"is"}, {1040, L"it"}, {1041, L"ja"}, {1042, L"ko"}, {1043, L"nl"}, {1044, L"no"},
    {1045, L"pl"}, {1046, L"pt-br"}, {1047, L"rm"}, {1048, L"ro"}, {1049, L"ru"}, {1050, L"hr"}, {1051, L"sk"},
    {1052, L"sq"}, {1053, L"sv"}, {1054, L"th"}, {1055, L"tr"}, {1056, L"ur"}, {1057, L"in"}, {1058, L"uk"},
    {1059, L"be"}, {1060, L"sl"}, {1061, L"et"}, {1062, L"lv"}, {1063, L"lt"}, {1065, L"fa"}, {1066, L"vi"},
    {1069, L"eu"}, {1070, L"sb"}, {1071, L"mk"}, {1072, L"sx"}, {1073, L"ts"}, {1074, L"tn"}, {1076, L"xh"},
    {1077, L"zu"}, {1078, L"af"}, {1080, L"fo"}, {1081, L"hi"}, {1082, L"mt"}, {1084, L"gd"}, {1085, L"ji"},
    {1086, L"ms"}, {2049, L"ar-iq"}, {2052, L"zh-cn"}, {2055, L"de-ch"}, {2057, L"en-gb"}, {2058, L"es-mx"},
    {2060, L"fr-be"}, {2064, L"it-ch"}, {2067, L"nl-be"}, {2070, L"pt"}, {2072, L"ro-mo"}, {2073, L"ru-mo"},
    {2074, L"sr-sp"}, {2077, L"sv-fi"}, {3073, L"ar-eg"}, {3076, L"zh-hk"}, {3079, L"de-at"}, {3081, L"en-au"},
    {3084, L"fr-ca"}, {3098, L"sr"}, {4097, L"ar-ly"}, {4100, L"zh-sg"}, {4103, L"de-lu"}, {4105, L"en-ca"},
    {4106, L"es-gt"}, {4108, L"fr-ch"}, {5121, L"ar-dz"}, {5127, L"de-li"}, {5129, L"en-nz"}, {5130, L"es-cr"},
    {5132, L"fr-lu"}, {6145, L"ar-ma"}, {6153, L"en-ie"}, {6154, L"es-pa"}, {7169, L"ar-tn"}, {7177, L"en-za"},
    {7178, L"es-do"}, {8193, L"ar-om"}, {8201, L"en-jm"}, {8202, L"es-ve"}, {9217, L"ar-ye"}, {9226, L"es-co"},
    {10241, L"ar-sy"}, {10249, L"en-bz"}, {10250, L"es-pe"}, {11265, L"ar-jo"}, {11273, L"en-tt"}, {11274, L"es-ar"},
    {12289, L"ar-lb"}, {12298, L"es-ec"}, {13313, L"ar-kw"}, {13322, L"es-cl"}, {14337, L"ar-ae"}, {14346, L"es-uy"},
    {15361, L"ar-bh"}, {15370, L"es-py"}, {16385, L"ar-qa"}, {16394, L"es-bo"}, {17418, L"es-sv"}, {18442, L"es-hn"},
    {19466, L"es-ni"}, {20490, L"es-pr"},
};
// Pins the number of rows, so a row lost or added in an edit fails to compile. The order is not
// checked here, yet the binary search in uiLanguageName depends on it.
static_assert(std::size(kUiLanguages) == 118, "the UI language table");

// A whole decimal number in the signed 32-bit range, nothing else.
bool parseNumber(const std::wstring& text, int32_t& number) {
  // wcstoll skips leading white space by itself, so " 355" has to be refused here. A sign still
  // passes: "-5" gives -5.
  if (text.empty() || iswspace(text[0])) return false;
  wchar_t* end = nullptr;
  errno = 0;
  long long value = wcstoll(text.c_str(), &end, 10);
  // errno is cleared before the call because wcstoll sets it on overflow but does not reset it on
  // success. The test of *end refuses trailing text: "355px" stops at the p. 2147483648 fits a
  // long long but is out of range here.
  if (errno != 0 || end == text.c_str() || *end != L'\0' || value < INT32_MIN || value > INT32_MAX) return false;
  number = static_cast<int32_t>(value);
  return true;
}

}  // namespace

std::wstring uiLanguageName(LANGID id) {
  // The table has a row for 0, but it is answered before the search, so the neutral language
  // counts as unknown.
  if (id == 0) return std::wstring();
  const auto* end = std::end(kUiLanguages);
  const auto* found = std::lower_bound(std::begin(kUiLanguages), end, id,
                                       [](const UiLanguage& entry, LANGID wanted) { return entry.id < wanted; });
  // lower_bound gives the first row whose id is not below the wanted one, which need not be a
  // match: 1064 lands on the row of 1065 and is turned down.
  if (found == end || found->id != id) return std::wstring();
  std::wstring name = found->name;
  for (wchar_t& c : name) c = static_cast<wchar_t>(towlower(c));
  return name;
}

// The order matters: the document and the object may run code of the library, so they are released
// before it is freed, and COM is left only after that. Calling it again does no harm, which the
// destructor relies on.
void CQvUiConfig::Close() {
  document_.reset();
  object_.reset();
  library_.reset();
  // Balances each successful CoInitializeEx, S_FALSE included. The value E_FAIL, set at the start
  // and again below, and RPC_E_CHANGED_MODE both skip it.
  if (SUCCEEDED(comInit_)) CoUninitialize();
  comInit_ = E_FAIL;
  path_.clear();
  defaultLanguage_.clear();
  uiLanguage_.clear();
  queryLanguage_.reset();
}

HRESULT CQvUiConfig::createObject() {
  HRESULT hr = Norvel::createValidatedInstance(CLSID_QvUiConfig, nullptr, CLSCTX_INPROC_SERVER, IID_IQvUiConfig,
                                               object_.putVoid(), true);
  if (SUCCEEDED(hr) && object_) return S_OK;
  // Not registered: the component beside the host program, once it passes its trust check.
  wchar_t host[MAX_PATH] = L"";
  DWORD length = GetModuleFileNameW(nullptr, host, MAX_PATH);
  // On truncation GetModuleFileNameW returns the buffer size, so a length of MAX_PATH means a cut
  // path, not a usable one.
  if (length == 0 || length >= MAX_PATH) return E_FAIL;
  wchar_t* slash = wcsrchr(host, L'\\');
  if (slash == nullptr) return E_FAIL;
  // slash + 1 keeps the backslash, so only the program's file name is replaced by the library's.
  const std::wstring path = std::wstring(host, slash + 1) + kLibraryName;
  if (path.size() >= MAX_PATH) return E_FAIL;
  // Held, checked and loaded as one file (a refused one gives its trust code, 5).
  library_.reset(Norvel::loadCheckedLibrary(path.c_str()));
  if (!library_) return HRESULT_FROM_WIN32(GetLastError());
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(
      reinterpret_cast<void*>(GetProcAddress(library_.get(), "DllGetClassObject")));
  if (getClassObject == nullptr) return E_NOINTERFACE;
  Norvel::ComPtr<IClassFactory> factory;
  hr = getClassObject(CLSID_QvUiConfig, IID_IClassFactory, factory.putVoid());
  if (FAILED(hr) || !factory) return FAILED(hr) ? hr : E_NOINTERFACE;
  hr = factory->CreateInstance(nullptr, IID_IQvUiConfig, object_.putVoid());
  // A success code without an object becomes E_NOINTERFACE, so S_OK promises a non-null object_.
  // Open dereferences it on that promise.
  return SUCCEEDED(hr) && object_ ? S_OK : (FAILED(hr) ? hr : E_NOINTERFACE);
}

DWORD CQvUiConfig::Open(const wchar_t* path) {
  Close();
  if (path == nullptr) return ERROR_INVALID_PARAMETER;
  try {
    path_ = path;
    defaultLanguage_ = kDefaultLanguage;
    // The mask keeps the low 16 bits, the language id of a locale: 0x10409 becomes 0x0409, which
    // is 1033 and gives "en-us".
    uiLanguage_ = uiLanguageName(static_cast<LANGID>(Norvel::rtMuiGetMappedLocale() & 0xFFFF));
    // For an unknown language the optional stays empty, QueryLanguage() gives null and the query
    // asks for the default language alone.
    if (!uiLanguage_.empty()) queryLanguage_ = uiLanguage_;
  } catch (const std::bad_alloc&) {
    Close();
    return ERROR_OUTOFMEMORY;
  }
  comInit_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // RPC_E_CHANGED_MODE means the thread already joined COM with another threading model. COM is
  // usable then, so the work goes on, and Close leaves that apartment alone.
  if (FAILED(comInit_) && comInit_ != RPC_E_CHANGED_MODE) {
    Close();
    return ERROR_ACCESS_DENIED;
  }
  if (FAILED(createObject()) || FAILED(object_->OpenConfiguration(path_.c_str(), document_.put())) || !document_) {
    Close();
    return ERROR_ACCESS_DENIED;
  }
  return 0;
}

DWORD CQvUiConfig::BuildLocalizedXPath(const std::wstring& base, const std::wstring& defaultLanguage,
                                       const wchar_t* language, wchar_t* buffer, size_t size) {
  std::wstring query;
  size_t needed = 0;
  if (language != nullptr) {
    const size_t length = wcslen(language);
    needed = (base.size() + defaultLanguage.size() + length) * 2 + 18;
    // The two arms exclude each other. If the node has a child "de", not(de) is false and only the
    // second arm selects; if not, only the first can. With "en-us" as the language too, the first
    // arm is never true and the second finds the node.
    query = Tessel::formatWide(L"%s[%s and not(%s)]/%s | %s/%s", base.c_str(), defaultLanguage.c_str(), language,
                               defaultLanguage.c_str(), base.c_str(), language);
  } else {
    needed = base.size() + defaultLanguage.size() + 2;
    query = Tessel::formatWide(L"%s/%s", base.c_str(), defaultLanguage.c_str());
  }
  if (buffer == nullptr || needed > size || query.size() >= size) return ERROR_INSUFFICIENT_BUFFER;
  wmemcpy(buffer, query.c_str(), query.size() + 1);
  return 0;
}

HRESULT CQvUiConfig::attributeText(const VARIANT& value, std::wstring& text) {
  if (value.vt != VT_BSTR) return E_FAIL;
  const size_t length = value.bstrVal ? SysStringLen(value.bstrVal) : 0;
  // A null BSTR stands for an empty string in COM, so it gives empty text and S_OK.
  // ReadSyncAlertSize then refuses that text as no number.
  text.assign(value.bstrVal ? value.bstrVal : L"", std::min(length, kAttributeChars));
  return S_OK;
}

HRESULT CQvUiConfig::GetAttributeValue(IXMLDOMNamedNodeMap* attributes, const wchar_t* name, std::wstring& value) {
  if (attributes == nullptr || name == nullptr) return E_POINTER;
  long count = 0;
  HRESULT hr = attributes->get_length(&count);
  if (FAILED(hr)) return hr;
  // This 1 passes a SUCCEEDED test although no value was set, so callers have to compare with
  // S_OK.
  if (count <= 0) return 1;
  // Rewinds the collection's iterator. ReadSyncAlertSize searches the same collection twice, and
  // without this the second search would start behind the first hit.
  attributes->reset();
  for (;;) {
    Norvel::ComPtr<IXMLDOMNode> node;
    hr = attributes->nextNode(node.put());
    if (hr != S_OK || !node) break;
    Norvel::UniqueBstr nodeName;
    if (FAILED(node->get_nodeName(nodeName.put())) || _wcsicmp(nodeName.str().c_str(), name) != 0) continue;
    Norvel::UniqueVariant nodeValue;
    hr = node->get_nodeValue(nodeValue.put());
    if (FAILED(hr)) return hr;
    return attributeText(nodeValue.get(), value);
  }
  return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

DWORD CQvUiConfig::ReadSyncAlertSize(int32_t* width, int32_t* detailsHeight) {
  if (width == nullptr || detailsHeight == nullptr) return ERROR_INVALID_PARAMETER;
  if (!document_) return ERROR_INVALID_HANDLE;
  const std::wstring base = Tessel::formatWide(L"%s/%s/%s", L"*", L"vorp_alert", L"syncalert");
  wchar_t query[kQueryChars] = L"";
  DWORD status = BuildLocalizedXPath(base, defaultLanguage_, QueryLanguage(), query, kQueryChars);
  if (status != 0) return status;
  Norvel::ComPtr<IXMLDOMNamedNodeMap> attributes;
  HRESULT hr = document_->GetNodeAttributes(query, attributes.put());
  if (FAILED(hr)) return static_cast<DWORD>(hr);
  if (!attributes) return ERROR_NOT_FOUND;
  // Both numbers are parsed here before either output is written, so a failure leaves the caller's
  // variables as they were.
  int32_t numbers[2] = {};
  const wchar_t* names[2] = {L"width", L"details_height"};
  for (int i = 0; i < 2; ++i) {
    std::wstring text;
    hr = GetAttributeValue(attributes.get(), names[i], text);
    if (hr != S_OK) return static_cast<DWORD>(hr);
    if (!parseNumber(text, numbers[i])) return ERROR_INVALID_DATA;
  }
  *width = numbers[0];
  *detailsHeight = numbers[1];
  return 0;
}
