#include "status/customization_flags.h"

#include <windows.h>

#include <cwchar>

#include "base/partner_customization.h"
#include "base/qv_registry.h"
#include "base/unique_handle.h"
#include "links/core_ui_helper.h"
#include "links/product_paths.h"
#include "services/secret_mask.h"
#include "suite/qv_provisioning_helper.h"
#include "suite/qv_zdq_tour_settings.h"

namespace {

// A text value of at most `bytes` bytes (64-bit view); false when it cannot be read as text.
bool readText(const wchar_t* key, const wchar_t* name, DWORD bytes, std::wstring& text) {
  std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
  DWORD type = 0, size = bytes;
  if (QvRegQueryValue(HKEY_LOCAL_MACHINE, key, name, &type, &buffer[0], &size, QV_REG_VIEW_64) != 0) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  text = buffer.c_str();
  return true;
}

}  // namespace

bool IsEulaAccepted() {
  std::wstring state;
  return readText(L"software\\quorva\\qwk\\appinfo\\substitute\\queryparams", L"EulaState", 260, state) &&
         _wcsicmp(state.c_str(), L"1") == 0;
}

bool IsOemPType2() {
  std::wstring type;
  return readText(L"Software\\Quorva\\Allymark\\OemInfo\\EAInfo", L"PType", 520, type) && !type.empty() &&
         type[0] == L'2';
}

namespace {

const wchar_t kWelcomeSource[] = L"Wardkeep\\src\\include\\RZUWelcome";

}  // namespace

RZUWelcomeInforviz& RZUWelcomeInforviz::GetInstance() {
  // Made once, by the first caller, while later callers wait; a construction that throws leaves
  // nothing made, and the next call tries again.
  static RZUWelcomeInforviz instance;
  return instance;
}

RZUWelcomeInforviz::RZUWelcomeInforviz() {
  const long status = Init();
  if (status == 0) {
    m_bInitialized = 1;
  } else {
    NV_LOG_MASKED(4, kWelcomeSource, L"RZUWelcomeInforviz::RZUWelcomeInforviz",
                  L"RZUWelcomeInforviz Init() failed. Error is %ld.",
                  status);
  }
}

long RZUWelcomeInforviz::Init() {
  QvPartnerCustomizationBase custom;
  if (FAILED(custom.Initialize())) {
    NV_LOG_MASKED(4, kWelcomeSource, L"RZUWelcomeInforviz::Init", L"Error on openning cusomization key.");
    return ERROR_NOT_SUPPORTED;
  }
  using Norvel::Provisioning::readDword;
  if (const auto show = readDword(custom, L"", KEY_QUERY_VALUE, L"ShowKXWelcome")) m_bShowWelcome = *show == 1 ? 1 : 0;
  if (m_bShowWelcome) {
    if (CoreUIHelper::IsEnabled()) {
      m_bShowWelcome = 0;
    } else if (!IsOCEnabled() || IsEulaAccepted()) {
      // The welcome box stays only where the awareness tour does not apply.
      QvZDQAwarenessTour::CQvZDQTourSettings tour;
      m_bShowWelcome = tour.IsTourDisabled() ? 1 : 0;
    }
  }
  if (const auto reboot = readDword(custom, L"", KEY_QUERY_VALUE, L"ShowWelcomeOnNthReboot")) {
    m_nShowOnNthReboot = m_nShowOnNthDay = static_cast<int32_t>(*reboot);
  }
  if (const auto day = readDword(custom, L"", KEY_QUERY_VALUE, L"ShowWelcomeOnNthDay")) {
    m_nShowOnNthDay = static_cast<int32_t>(*day);
  }
  Norvel::UniqueHKey suite;
  const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorva\\QWK", 0, KEY_QUERY_VALUE, suite.put());
  if (opened != ERROR_SUCCESS) return opened;
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExW(suite.get(), L"KXWelcomeShown", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
          ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof value) {
    m_bWelcomeShown = value == 1 ? 1 : 0;
  }
  return 0;
}
