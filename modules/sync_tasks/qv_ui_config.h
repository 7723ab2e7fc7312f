// The reader of the suite's UI configuration file ("qwkuicfg.dat") through its component
// "QvUiCfg.dll": the sync alert's width and details height for the UI language, else for the
// default language "en-us". One reader per use, on one thread.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/com_owners.h"
#include "base/unique_handle.h"
#include "qv_ui_config_com.h"

class CQvUiConfig {
 public:
  static constexpr size_t kQueryChars = 1024;
  static constexpr size_t kAttributeChars = 260;

  CQvUiConfig() = default;
  ~CQvUiConfig() { Close(); }
  CQvUiConfig(const CQvUiConfig&) = delete;
  CQvUiConfig& operator=(const CQvUiConfig&) = delete;

  // Opens the file through the registered configuration class, else through "QvUiCfg.dll"
  // beside the host program once it passes its trust check: 0; 87 no path; 14 out of memory;
  // 5 no configuration object or document.
  DWORD Open(const wchar_t* path);
  // The node "*/vorp_alert/syncalert/<language>"'s "width" and "details_height", both whole
  // numbers: 0; 87 null out; 6 nothing open; 122 the query does not fit; 13 a value that is no
  // number; or the document's (or the attribute reading's) error.
  DWORD ReadSyncAlertSize(int32_t* width, int32_t* detailsHeight);
  void Close();

  // The language of the queries (the UI language's culture name); null when unknown.
  const wchar_t* QueryLanguage() const { return queryLanguage_ ? queryLanguage_->c_str() : nullptr; }

  // The query of `base` for the node of `language` when the alert node has one, else for the
  // node of the default language: 0, or 122 when it needs more than `size` characters.
  static DWORD BuildLocalizedXPath(const std::wstring& base, const std::wstring& defaultLanguage,
                                   const wchar_t* language, wchar_t* buffer, size_t size);
  // The attribute `name` (ignoring case) of the collection as text of at most 260 characters:
  // S_OK; 1 for an empty collection; E_FAIL for a value that is no string; ERROR_NOT_FOUND.
  static HRESULT GetAttributeValue(IXMLDOMNamedNodeMap* attributes, const wchar_t* name, std::wstring& value);
  // One attribute's value as text (the part GetAttributeValue applies to the value it found).
  static HRESULT attributeText(const VARIANT& value, std::wstring& text);

 private:
  HRESULT createObject();

  std::wstring path_;
  std::wstring defaultLanguage_;
  std::wstring uiLanguage_;
  std::optional<std::wstring> queryLanguage_;
  Norvel::ComPtr<IQvUiConfig> object_;
  Norvel::ComPtr<IQvUiConfigDocument> document_;
  Norvel::UniqueModule library_;
  HRESULT comInit_ = E_FAIL;
};

// The culture name of a UI language id, lower-cased; empty for 0 and for an id the table lacks.
std::wstring uiLanguageName(LANGID id);
