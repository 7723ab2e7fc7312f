// The handlers of the sixteen personalization requests (run on the module's worker thread).
#include <windows.h>
#include <oleauto.h>

#include "base/com_owners.h"
#include "base/logging.h"
#include "help_context_table.h"
#include "module_payloads.h"
#include "reply_builders.h"
#include "runtime/module_status.h"
#include "tailorer_impl.h"

namespace Norvel {

namespace {

constexpr wchar_t kSelectedProductsProperty[] = L"Core.Pers.SelectedProducts";

}  // namespace

uint32_t Tailorer_impl::answerFromEngine(const std::shared_ptr<Message>& message, const wchar_t* topic,
                                         const std::function<HRESULT(std::wstring&)>& call, const wchar_t* failure) {
  static const wchar_t kFunction[] = L"Tailorer_impl::answerFromEngine";
  if (!m_qvpers_setting) {
    NV_LOG_ERROR(kFunction, L"m_qvpers_setting is NULL.");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  std::wstring text;
  HRESULT hr = call(text);
  if (FAILED(hr) && failure != nullptr) NV_LOG_ERROR(kFunction, failure, static_cast<unsigned>(hr));
  return post_response(topic, text, message);
}

uint32_t Tailorer_impl::request_current_state(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"Tailorer_impl::request_current_state";
  NV_LOG_NORMAL(kFunction, L"Request to get current state of pesonalization operation");
  if (!m_qvpers_setting) {
    NV_LOG_ERROR(kFunction, L"m_qvpers_setting is NULL. ");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  std::wstring text;
  m_qvpers_setting->GetCurrentState(text);
  return post_response(L"Core.Pers.CurrentState", text, message);
}

uint32_t Tailorer_impl::check_settings_ready(const std::shared_ptr<Message>& message) {
  NV_LOG_NORMAL(L"Tailorer_impl::check_settings_ready", L"Request to check settings ready of pesonalization operation");
  return answerFromEngine(
      message, L"Core.Pers.SettingsReady", [this](std::wstring& text) { return m_qvpers_setting->CheckSettingsReady(text); },
      nullptr);
}

uint32_t Tailorer_impl::do_system_check(const std::shared_ptr<Message>& message) {
  NV_LOG_NORMAL(L"Tailorer_impl::do_system_check", L"Request to do_system_check for pesonalization operation");
  return answerFromEngine(
      message, L"Core.Pers.SystemCheckResult", [this](std::wstring& text) { return m_qvpers_setting->DoSystemChecks(text); },
      L"Tailorer_impl::do_system_check:: DoSystemChecks call failed: hr 0x%x");
}

uint32_t Tailorer_impl::restart_now(const std::shared_ptr<Message>& message) {
  NV_LOG_NORMAL(L"Tailorer_impl::restart_now", L"Request to restart the system");
  return answerFromEngine(
      message, L"Core.Pers.RestartNowResult", [this](std::wstring& text) { return m_qvpers_setting->RestartNow(text); },
      L"Tailorer_impl::restart_now failed: hr 0x%x");
}

uint32_t Tailorer_impl::is_user_admin(const std::shared_ptr<Message>& message) {
  NV_LOG_NORMAL(L"Tailorer_impl::is_user_admin", L"Request to is_user_admin for pesonalization operation");
  return answerFromEngine(
      message, L"Core.Pers.UserState", [this](std::wstring& text) { return m_qvpers_setting->IsUserAdmin(text); },
      L"Tailorer_impl::is_user_admin:: IsUserAdmin call failed: hr 0x%x");
}

uint32_t Tailorer_impl::start_compatibility_check(const std::shared_ptr<Message>& message) {
  NV_LOG_NORMAL(L"Tailorer_impl::start_compatibility_check", L"Processing: %s", message->topic().c_str());
  return answerFromEngine(
      message, L"Core.Pers.NotifyCompatChecksComplete",
      [this](std::wstring& text) { return m_qvpers_setting->as_StartCompatChecks(text); },
      L"Tailorer_impl::start_compatibility_check:- as_StartCompatChecks call failed: hr 0x%x.");
}

uint32_t Tailorer_impl::abort_download(const std::shared_ptr<Message>& message) {
  NV_LOG_NORMAL(L"Tailorer_impl::abort_download", L"Processing: %s", message->topic().c_str());
  return answerFromEngine(
      message, L"Core.Pers.AbortDownloadResult", [this](std::wstring& text) { return m_qvpers_setting->AbortDownload(text); },
      L"Tailorer_impl::abort_download:- AbortDownload call failed: hr 0x%x.");
}

uint32_t Tailorer_impl::request_available_product_list(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"Tailorer_impl::request_available_product_list";
  NV_LOG_NORMAL(kFunction, L"Processing: %s", message->topic().c_str());
  if (!m_qvpers_setting) {
    NV_LOG_ERROR(kFunction, L"m_qvpers_setting is NULL.");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  std::wstring text;
  bool restored = false;
  HRESULT hr = m_qvpers_setting->as_PrepareProductsList(text, restored);
  if (FAILED(hr)) {
    NV_LOG_ERROR(kFunction, L"Tailorer_impl::request_available_product_list:- as_PrepareProductsList call failed: hr 0x%x.",
                 static_cast<unsigned>(hr));
  }
  return post_response(restored ? L"Core.Pers.NotifySystemCheck" : L"Core.Pers.AvailableProductList", text, message);
}

uint32_t Tailorer_impl::get_installed_features(const std::shared_ptr<Message>& message) {
  std::wstring text;
  long result = installedFeatures_ ? installedFeatures_(text) : static_cast<long>(E_NOTIMPL);
  if (result != 0) {
    NV_LOG_ERROR(L"Tailorer_impl::get_installed_features", L"pers_cat.GetInstalledFeatures failed: lResult=%ld", result);
  }
  return post_response(L"Core.Pers.InstalledFeatures", text, message);
}

uint32_t Tailorer_impl::set_current_state(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"Tailorer_impl::set_current_state";
  NV_LOG_NORMAL(kFunction, L"Processing: %s", message->topic().c_str());
  if (!m_qvpers_setting) {
    NV_LOG_ERROR(kFunction, L"m_qvpers_setting is NULL.");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  Quorva::Set_state_payload payload(message->payload());
  int32_t state = -1;
  if (!payload.state(state)) {
    NV_LOG_ERROR(kFunction, L"Tailorer_impl::set_current_state::Invalid data received.");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  HRESULT hr = m_qvpers_setting->SetCurrentState(state);
  if (FAILED(hr)) {
    NV_LOG_ERROR(kFunction, L"Tailorer_impl::set_current_state:- SetCurrentState call failed: hr 0x%x.",
                 static_cast<unsigned>(hr));
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  return 0;
}

uint32_t Tailorer_impl::set_eula_accepted(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"Tailorer_impl::set_eula_accepted";
  NV_LOG_NORMAL(kFunction, L"Processing: %s", message->topic().c_str());
  if (!m_qvpers_setting) {
    NV_LOG_ERROR(kFunction, L"m_qvpers_setting is NULL.");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  m_qvpers_setting->SetEulaAccepted();
  return 0;
}

uint32_t Tailorer_impl::check_download_incompats(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"Tailorer_impl::check_download_incompats";
  NV_LOG_NORMAL(kFunction, L"Processing: %s", message->topic().c_str());
  if (!m_qvpers_setting) {
    NV_LOG_ERROR(kFunction, L"m_qvpers_setting is NULL.");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  HRESULT hr = m_qvpers_setting->as_DownloadIncompats();
  if (FAILED(hr)) {
    NV_LOG_ERROR(kFunction, L"Tailorer_impl::check_download_incompats:- as_DownloadIncompats call failed: hr 0x%x.",
                 static_cast<unsigned>(hr));
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  return 0;
}

uint32_t Tailorer_impl::set_selected_products(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"Tailorer_impl::set_selected_products";
  NV_LOG_NORMAL(kFunction, L"Processing: %s", message->topic().c_str());
  if (!m_qvpers_setting) {
    NV_LOG_ERROR(kFunction, L"m_qvpers_setting is NULL.");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  Quorva::Payload_set_selected_product payload(message->payload());
  UniqueVariant products;
  if (!payload.toVariant(*products.addressOf())) {
    NV_LOG_ERROR(kFunction, L"Tailorer_impl::set_selected_products:- Invalid parameter received in user data.");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  set_data(kSelectedProductsProperty, message->payload());  // its result does not stop the selection
  HRESULT hr = m_qvpers_setting->SetSelectedProducts(products.get());
  if (FAILED(hr)) {
    NV_LOG_ERROR(kFunction, L"Tailorer_impl::set_selected_products:- SetSelectedProducts call failed: hr 0x%x.",
                 static_cast<unsigned>(hr));
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  return 0;
}

uint32_t Tailorer_impl::get_selected_products(const std::shared_ptr<Message>& message) {
  NV_LOG_NORMAL(L"Tailorer_impl::get_selected_products", L"Processing: %s", message->topic().c_str());
  std::wstring text;
  if (read_data(kSelectedProductsProperty, text) == 0) {
    Quorva::setSuccessResult(text, text, 0, L"");
  } else {
    Quorva::setFailureResult(text, text, 0, L"");
  }
  return post_response(L"Core.Pers.SelectedProducts", text, message);
}

uint32_t Tailorer_impl::open_help_link(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"Tailorer_impl::open_help_link";
  NV_LOG_NORMAL(kFunction, L"Processing: %s", message->topic().c_str());
  if (!m_pers_qwkhelper) {
    NV_LOG_ERROR(kFunction, L"Tailorer_impl::open_help_link: m_pers_qwkhelper was NULL. ");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  Quorva::Request_open_helplink_payload payload(message->payload());
  std::wstring link;
  if (!payload.helpLink(link)) {
    NV_LOG_ERROR(kFunction, L"Tailorer_impl::open_help_link::Invalid data received.");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  const HelpContextEntry* entry = findHelpContext(link);
  if (entry == nullptr) {
    NV_LOG_ERROR(kFunction, L"Tailorer_impl::open_help_link::Failed to map GUID info.");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  LONG result = -1;
  HRESULT hr = m_pers_qwkhelper->OpenHelp(entry->appCode.c_str(), entry->helpTopicId.c_str(), entry->flag, &result);
  if (FAILED(hr)) {
    NV_LOG_ERROR(kFunction, L"Tailorer_impl::open_help_link call failed: hr 0x%x", static_cast<unsigned>(hr));
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  return 0;
}

uint32_t Tailorer_impl::open_link_context(const std::shared_ptr<Message>& message) {
  static const wchar_t kFunction[] = L"Tailorer_impl::open_link_context";
  NV_LOG_NORMAL(kFunction, L"Processing: %s", message->topic().c_str());
  if (!m_pers_qwkhelper) {
    NV_LOG_ERROR(kFunction, L"Tailorer_impl::open_link_context: m_pers_qwkhelper was NULL. ");
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  Quorva::Request_open_link_context_payload payload(message->payload());
  std::wstring context;
  int32_t type = -1;
  bool launch = false;
  if (!payload.values(context, type, launch)) {
    NV_LOG_ERROR(kFunction, L"Tailorer_impl::open_link_context::Invalid data received.");
    return MODULE_STATUS_INVALID_PARAMETER;
  }
  NV_LOG_NORMAL(kFunction, L"Processing: link_context:%s,  link_type:%d, launch_flag:%d", context.c_str(), type,
                launch ? 1 : 0);
  UniqueBstr link(SysAllocStringLen(context.c_str(), static_cast<UINT>(context.size())));
  UniqueBstr empty(SysAllocString(L""));
  if (!link || !empty) {
    NV_LOG_ERROR(kFunction, L"Tailorer_impl::open_link_context::SysAllocString failed");
    return MODULE_STATUS_NO_MEMORY;
  }
  LONG result = -1;
  HRESULT hr = S_OK;
  switch (type) {
    case 1:
      hr = m_pers_qwkhelper->OpenInternal(link.get());
      break;
    case 2:
      hr = m_pers_qwkhelper->OpenApp(link.get(), &result);
      break;
    case 3:
      hr = m_pers_qwkhelper->OpenUrl(link.get(), 0, 0, empty.get(), &result);
      break;
    case 5:
    case 6:
    case 8:
      NV_LOG_INFO(kFunction, L"Tailorer_impl::open_link_context::Feature not implemented for link type %d", type);
      break;
    case 9:
      hr = static_cast<HRESULT>(m_pers_qwkhelper->OpenUrlViaLogic(link.get(), empty.get(), &result));
      break;
    default:
      NV_LOG_ERROR(kFunction, L"Tailorer_impl::open_link_context::Invalid data received. Link type=%d", type);
      return MODULE_STATUS_INVALID_PARAMETER;
  }
  if (FAILED(hr)) {
    NV_LOG_ERROR(kFunction, L"Tailorer_impl::open_link_context call failed: hr 0x%x", static_cast<unsigned>(hr));
    return MODULE_STATUS_UNSUCCESSFUL;
  }
  return 0;
}

}  // namespace Norvel
