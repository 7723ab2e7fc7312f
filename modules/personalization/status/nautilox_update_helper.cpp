#include "status/nautilox_update_helper.h"

#include <cwchar>
#include <vector>

#include "base/com_owners.h"
#include "runtime/trust_validator.h"
#include "services/secret_mask.h"
#include "status/query_reads.h"
#include "suite/admin_rights.h"

namespace {

const wchar_t kSource[] = L"Wardkeep\\src\\include\\NautiloxUpdate_Helper";
const wchar_t kDefaultClass[] = L"default";

#define UPDATE_LOG(level, function, ...) NV_LOG_MASKED(level, kSource, function, __VA_ARGS__)

// COM for the length of one operation (multithreaded); undone only when this made it.
class ComInitGuard {
 public:
  ComInitGuard() : initialised_(CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_OK) {}
  ~ComInitGuard() {
    if (initialised_) CoUninitialize();
  }
  ComInitGuard(const ComInitGuard&) = delete;
  ComInitGuard& operator=(const ComInitGuard&) = delete;

 private:
  bool initialised_;
};

}  // namespace

namespace UpdateSettings {

std::wstring escapeXml(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      case L'\'': out += L"&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace UpdateSettings

NautiloxUpdate_Helper::NautiloxUpdate_Helper() = default;

NautiloxUpdate_Helper::~NautiloxUpdate_Helper() {
  reader_.reset();
  ready_ = 0;
}

std::wstring NautiloxUpdate_Helper::PackageDocument(const std::wstring& fragment) {
  return std::wstring(L"<?xml version=\"1.0\"?><update-setting><package class=\"") + kDefaultClass + L"\">" +
         fragment + L"</package></update-setting>";
}

std::wstring NautiloxUpdate_Helper::ProxyDocument(const wchar_t* servers, const wchar_t* autoConfigUrl,
                                                  const wchar_t* bypass) {
  using UpdateSettings::escapeXml;
  return L"<?xml version=\"1.0\"?><update-setting><inet-setting><proxy><proxyserverlist>" +
         escapeXml(servers ? servers : L"") + L"</proxyserverlist><autoconfigurl>" +
         escapeXml(autoConfigUrl ? autoConfigUrl : L"") + L"</autoconfigurl><proxybypasslist>" +
         escapeXml(bypass ? bypass : L"") + L"</proxybypasslist></proxy></inet-setting></update-setting>";
}

bool NautiloxUpdate_Helper::_InitReaderObject(Norvel::IQvUpdateAgent** agent, CQvXMLNode** node, bool whole) {
  static const wchar_t kFunction[] = L"NautiloxUpdate_Helper::_InitReaderObject";
  if (node == nullptr || agent == nullptr) {
    UPDATE_LOG(4, kFunction, L"The passed in parameter ppXMLRoot is NULL");
    return false;
  }
  *node = nullptr;
  *agent = nullptr;
  if (!ready_) {
    CQvXMLutl* made = nullptr;
    if (FAILED(CQvXMLutl::Create(&made))) return false;
    reader_.reset(made);
    ready_ = 1;
  }
  // Within a protection status query the steps that read the settings share one agent.
  Norvel::ComPtr<Norvel::IQvUpdateAgent> created;
  HRESULT hr = QueryReads::validatedInstance(Norvel::CLSID_QvUpdateAgent, CLSCTX_INPROC_SERVER,
                                             Norvel::IID_IQvUpdateAgent, created.putVoid());
  if (FAILED(hr) || !created) {
    UPDATE_LOG(4, kFunction, L"Failed to create update agent object. Error: %x", static_cast<unsigned>(hr));
    return false;
  }
  Norvel::UniqueBstr packageClass = whole ? Norvel::UniqueBstr() : Norvel::UniqueBstr::from(kDefaultClass);
  Norvel::UniqueBstr xml;
  hr = created->GetSettingsXml(packageClass.get(), xml.put());
  if (FAILED(hr)) {
    UPDATE_LOG(4, kFunction, L"Failed to get update settings XML. Error: %x", static_cast<unsigned>(hr));
    return false;
  }
  hr = xml.get() == nullptr || *xml.get() == L'\0' ? E_FAIL : reader_->Load(xml.get(), FALSE);
  if (FAILED(hr)) {
    UPDATE_LOG(4, kFunction, L"Failed to load settings XML. Error: %x", static_cast<unsigned>(hr));
    return false;
  }
  wchar_t path[128] = L"update-setting";
  if (!whole) swprintf(path, 128, L"update-setting/package[@class=\"%ls\"]", kDefaultClass);
  hr = reader_->SelectSingleNode(path, node);
  if (FAILED(hr) || *node == nullptr) {
    UPDATE_LOG(4, kFunction, L"Failed to get update settings node. Error: %x", static_cast<unsigned>(hr));
    return false;
  }
  *agent = created.detach();
  return true;
}

HRESULT NautiloxUpdate_Helper::inetSetting(CQvXMLNode** node) {
  // The path names the root element, so it is taken from the document: below the root element
  // it would find nothing in any document of this form.
  return reader_->SelectSingleNode(L"update-setting/inet-setting", node);
}

HRESULT NautiloxUpdate_Helper::readText(CQvXMLNode* from, const wchar_t* path, const wchar_t* failure,
                                        wchar_t* buffer, DWORD size) {
  static const wchar_t kFunction[] = L"NautiloxUpdate_Helper::readText";
  CQvXMLNode* raw = nullptr;
  HRESULT hr = from->SelectSingleNode(path, &raw);
  QvXmlNodePtr child(raw);
  if (SUCCEEDED(hr)) hr = child->GetText(buffer, &size);
  if (FAILED(hr)) UPDATE_LOG(4, kFunction, failure, static_cast<unsigned>(hr));
  return hr;
}

HRESULT NautiloxUpdate_Helper::readNumber(const wchar_t* child, const wchar_t* failure, int* value) {
  ComInitGuard com;
  Norvel::IQvUpdateAgent* rawAgent = nullptr;
  CQvXMLNode* rawNode = nullptr;
  const bool whole = wcscmp(child, L"usewininet") == 0;
  const bool opened = _InitReaderObject(&rawAgent, &rawNode, whole);
  Norvel::ComPtr<Norvel::IQvUpdateAgent> agent;
  agent.attach(rawAgent);
  QvXmlNodePtr node(rawNode);
  if (!opened) return E_FAIL;
  QvXmlNodePtr inet;
  CQvXMLNode* from = node.get();
  if (whole) {
    CQvXMLNode* raw = nullptr;
    HRESULT hr = inetSetting(&raw);
    inet.reset(raw);
    if (FAILED(hr)) {
      UPDATE_LOG(4, L"NautiloxUpdate_Helper::GetUseWininet", L"Failed to get inet-setting node. Error: %x",
                 static_cast<unsigned>(hr));
      return hr;
    }
    from = inet.get();
  }
  wchar_t text[260] = L"";
  HRESULT hr = readText(from, child, failure, text, sizeof text);
  if (FAILED(hr)) return hr;
  *value = _wtoi(text);
  return hr;
}

HRESULT NautiloxUpdate_Helper::GetAutoUpdateType(int* type) {
  if (type == nullptr) return E_INVALIDARG;
  *type = 3;
  int value = 3;
  HRESULT hr = readNumber(L"autochk", L"Failed to get update type text. Error: %x", &value);
  if (SUCCEEDED(hr)) *type = value;
  return hr;
}

HRESULT NautiloxUpdate_Helper::GetLastUpdateChecked(int* time) {
  if (time == nullptr) return E_INVALIDARG;
  *time = 0;
  int value = 0;
  HRESULT hr = readNumber(L"lastconnect", L"Failed to get last connect time. Error: %x", &value);
  if (SUCCEEDED(hr)) *time = value;
  return hr;
}

HRESULT NautiloxUpdate_Helper::GetUseWininet(int* flag) {
  if (flag == nullptr) return E_INVALIDARG;
  *flag = 0;
  int value = 0;
  HRESULT hr = readNumber(L"usewininet", L"Failed to get usewininet flag. Error: %x", &value);
  if (SUCCEEDED(hr)) *flag = value;
  return hr;
}

HRESULT NautiloxUpdate_Helper::GetProxyInfo(wchar_t* servers, DWORD serversSize, wchar_t* autoConfigUrl,
                                            DWORD autoConfigSize, wchar_t* bypass, DWORD bypassSize) {
  if (servers == nullptr || autoConfigUrl == nullptr || bypass == nullptr || serversSize < sizeof(wchar_t) ||
      autoConfigSize < sizeof(wchar_t) || bypassSize < sizeof(wchar_t)) {
    return E_INVALIDARG;
  }
  servers[0] = autoConfigUrl[0] = bypass[0] = L'\0';
  ComInitGuard com;
  Norvel::IQvUpdateAgent* rawAgent = nullptr;
  CQvXMLNode* rawNode = nullptr;
  const bool opened = _InitReaderObject(&rawAgent, &rawNode, true);
  Norvel::ComPtr<Norvel::IQvUpdateAgent> agent;
  agent.attach(rawAgent);
  QvXmlNodePtr node(rawNode);
  if (!opened) return E_FAIL;
  CQvXMLNode* raw = nullptr;
  HRESULT hr = inetSetting(&raw);
  QvXmlNodePtr inet(raw);
  if (FAILED(hr)) {
    UPDATE_LOG(4, L"NautiloxUpdate_Helper::GetProxyInfo", L"Failed to get inet-setting node. Error: %x",
               static_cast<unsigned>(hr));
    return hr;
  }
  hr = readText(inet.get(), L"proxy/proxyserverlist", L"Failed to get proxyserverlist. Error: %x", servers, serversSize);
  if (SUCCEEDED(hr)) {
    hr = readText(inet.get(), L"proxy/autoconfigurl", L"Failed to get autoconfigurl. Error: %x", autoConfigUrl,
                  autoConfigSize);
  }
  if (SUCCEEDED(hr)) {
    hr = readText(inet.get(), L"proxy/proxybypasslist", L"Failed to get proxybypasslist. Error: %x", bypass,
                  bypassSize);
  }
  return hr;
}

bool NautiloxUpdate_Helper::_InitWriterObject(Norvel::ComPtr<IUnknown>& surrogateHelper,
                                              Norvel::ComPtr<IUnknown>& loaded, Norvel::ComPtr<IUnknown>& surrogate,
                                              Norvel::ComPtr<Norvel::IQvUpdateAgent>& agent, HRESULT& error) {
  static const wchar_t kFunction[] = L"NautiloxUpdate_Helper::_InitWriterObject";
  using namespace Norvel;
  if (IsAdmin()) {
    error = createInstanceViaValidatingFactory(CLSID_QvUpdateAgent, nullptr, CLSCTX_ALL, IID_IQvUpdateAgent,
                                               agent.putVoid());
    if (SUCCEEDED(error) && !agent) error = E_NOINTERFACE;
    if (FAILED(error)) {
      UPDATE_LOG(4, kFunction, L"Failed to create update agent object without surrogate error %x",
                 static_cast<unsigned>(error));
      return false;
    }
    return true;
  }
  ComPtr<IQvSurrogateLoader> loader;
  error = createValidatedInstance(CLSID_QvSurrogateHelper, nullptr, CLSCTX_ALL, IID_IQvSurrogateLoader,
                                  loader.putVoid(), true);
  if (SUCCEEDED(error) && !loader) error = E_NOINTERFACE;
  if (FAILED(error)) {
    UPDATE_LOG(4, kFunction, L"Failed to create surrogate helper to set update type with error %x",
               static_cast<unsigned>(error));
    return false;
  }
  surrogateHelper = ComPtr<IUnknown>(loader.get());
  ComPtr<IQvLoadedSurrogate> forProcess;
  error = loader->LoadSurrogate(GetCurrentProcessId(), forProcess.put());
  if (SUCCEEDED(error) && !forProcess) error = E_NOINTERFACE;
  if (FAILED(error)) {
    UPDATE_LOG(4, kFunction, L"Failed to load surrogate error %x", static_cast<unsigned>(error));
    return false;
  }
  loaded = ComPtr<IUnknown>(forProcess.get());
  ComPtr<IUnknown> object;
  error = forProcess->GetSurrogateObject(IID_IQvSurrogateObject, object.put());
  ComPtr<IQvSurrogateObject> creator;
  if (SUCCEEDED(error)) error = object ? object.as(IID_IQvSurrogateObject, creator) : E_NOINTERFACE;
  if (FAILED(error)) {
    UPDATE_LOG(4, kFunction, L"Failed to create surrogate object error %x", static_cast<unsigned>(error));
    return false;
  }
  surrogate = object;
  ComPtr<IUnknown> made;
  error = creator->CreateObject(CLSID_QvUpdateAgent, IID_IQvUpdateAgent, made.put());
  if (SUCCEEDED(error)) error = made ? made.as(IID_IQvUpdateAgent, agent) : E_NOINTERFACE;
  if (SUCCEEDED(error) && !agent) error = E_NOINTERFACE;
  if (FAILED(error)) {
    UPDATE_LOG(4, kFunction, L"Failed to create update agent object through surrogate error %x",
               static_cast<unsigned>(error));
    return false;
  }
  return true;
}

HRESULT NautiloxUpdate_Helper::write(const wchar_t* packageClass, const std::wstring& document,
                                     const wchar_t* failure) {
  ComInitGuard com;
  Norvel::ComPtr<IUnknown> helper, loaded, surrogate;
  Norvel::ComPtr<Norvel::IQvUpdateAgent> agent;
  HRESULT error = S_OK;
  // Nothing can be written without a writer: its creation's error is the answer.
  if (!_InitWriterObject(helper, loaded, surrogate, agent, error)) return FAILED(error) ? error : E_FAIL;
  Norvel::UniqueBstr classText = packageClass ? Norvel::UniqueBstr::from(packageClass) : Norvel::UniqueBstr();
  Norvel::UniqueBstr xml = Norvel::UniqueBstr::from(document);
  HRESULT hr = agent->SetSettingsXml(classText.get(), xml.get());
  if (FAILED(hr)) UPDATE_LOG(4, L"NautiloxUpdate_Helper::write", failure, static_cast<unsigned>(hr));
  return hr;
}

HRESULT NautiloxUpdate_Helper::SetAutoUpdateType(int type) {
  wchar_t fragment[260] = L"";
  swprintf(fragment, 260, L"<autochk>%d</autochk>", type);
  return write(kDefaultClass, PackageDocument(fragment), L"Failed to set update type error %x");
}

HRESULT NautiloxUpdate_Helper::SetPersonalizationPlugin(const wchar_t* path) {
  if (path == nullptr || *path == L'\0') {
    UPDATE_LOG(4, L"NautiloxUpdate_Helper::SetPersonalizationPlugin", L"Passed in plugin path is NULL or empty");
    return S_OK;
  }
  const std::wstring fragment =
      L"<personalization_plugin>" + UpdateSettings::escapeXml(path) + L"</personalization_plugin>";
  return write(kDefaultClass, PackageDocument(fragment), L"Failed to set personalization plugin path error %x");
}

HRESULT NautiloxUpdate_Helper::SetProxyInfo(const wchar_t* servers, const wchar_t* autoConfigUrl,
                                            const wchar_t* bypass) {
  return write(nullptr, ProxyDocument(servers, autoConfigUrl, bypass), L"Failed to set proxy info error %x");
}

int IsAdmin() {
  static const wchar_t kFunction[] = L"IsAdmin";
  const Norvel::UtilityAdminAnswer rights = Norvel::askUtilityAdministrator();
  if (!rights.loaded()) {
    UPDATE_LOG(4, kFunction, L"oUtil.Initialize failed");
    return 0;
  }
  UPDATE_LOG(1, kFunction, L"Full admin:%d, protected admin:%d", static_cast<int>(rights.full),
             static_cast<int>(rights.protectedAdmin));
  return static_cast<int>(rights.full);
}

int CQvSettings::getAutoCheckUpdate() {
  NautiloxUpdate_Helper helper;
  int type = 3;
  HRESULT hr = helper.GetAutoUpdateType(&type);
  if (FAILED(hr)) {
    NV_LOG_MASKED(4, kSource, L"CQvSettings::getAutoCheckUpdate", L"updateHelper.GetAutoUpdate failed:%x",
                  static_cast<unsigned>(hr));
    return 3;
  }
  return type;
}

int readAutoCheckUpdate() {
  CQvSettings settings;
  return settings.getAutoCheckUpdate();
}
