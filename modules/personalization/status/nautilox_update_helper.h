// The updater's settings document (the update agent's "update-setting" XML): the automatic
// update type, the last update check, the WinINet flag and the proxy settings read from it, and
// the fragments that write values back (through the elevation surrogate for a process that is
// no administrator). Every text written into the XML is escaped.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <string>

#include "suite/qv_xml_utl.h"
#include "suite/updater_com.h"

namespace UpdateSettings {

// The text escaped for XML content and attribute values (&, <, >, " and ').
std::wstring escapeXml(const std::wstring& text);

}  // namespace UpdateSettings

class NautiloxUpdate_Helper {
 public:
  NautiloxUpdate_Helper();
  ~NautiloxUpdate_Helper();
  NautiloxUpdate_Helper(const NautiloxUpdate_Helper&) = delete;
  NautiloxUpdate_Helper& operator=(const NautiloxUpdate_Helper&) = delete;

  // Reads: E_FAIL when the document cannot be had, the value's failure otherwise; the value is
  // 3 (the update type) or 0 when nothing could be read.
  virtual HRESULT GetAutoUpdateType(int* type);
  virtual HRESULT SetAutoUpdateType(int type);
  virtual HRESULT GetLastUpdateChecked(int* time);
  virtual HRESULT GetUseWininet(int* flag);
  // Sizes in bytes; E_INVALIDARG for a missing buffer or a zero size.
  virtual HRESULT GetProxyInfo(wchar_t* servers, DWORD serversSize, wchar_t* autoConfigUrl, DWORD autoConfigSize,
                               wchar_t* bypass, DWORD bypassSize);
  // Writes: the agent's result, or the creation's error when no writer could be made.
  virtual HRESULT SetProxyInfo(const wchar_t* servers, const wchar_t* autoConfigUrl, const wchar_t* bypass);
  virtual HRESULT SetPersonalizationPlugin(const wchar_t* path);

  // The agent and the selected node ("update-setting", or the default package) of the agent's
  // document; the caller releases both. False after the failure's record.
  bool _InitReaderObject(Norvel::IQvUpdateAgent** agent, CQvXMLNode** node, bool whole);
  // The writing agent: made directly for an administrator, else through the elevation
  // surrogate; the creation's error in `error` when false.
  bool _InitWriterObject(Norvel::ComPtr<IUnknown>& surrogateHelper, Norvel::ComPtr<IUnknown>& loaded,
                         Norvel::ComPtr<IUnknown>& surrogate, Norvel::ComPtr<Norvel::IQvUpdateAgent>& agent,
                         HRESULT& error);

  // The package document with one fragment for the class "default".
  static std::wstring PackageDocument(const std::wstring& fragment);
  static std::wstring ProxyDocument(const wchar_t* servers, const wchar_t* autoConfigUrl, const wchar_t* bypass);

 private:
  // The "inet-setting" element of the document read last.
  HRESULT inetSetting(CQvXMLNode** node);
  HRESULT readNumber(const wchar_t* child, const wchar_t* failure, int* value);
  HRESULT readText(CQvXMLNode* from, const wchar_t* path, const wchar_t* failure, wchar_t* buffer, DWORD size);
  HRESULT write(const wchar_t* packageClass, const std::wstring& document, const wchar_t* failure);

  QvXmlUtlPtr reader_;
  int32_t ready_ = 0;
};

// Non-zero for a full administrator: the utility library's test (suite/admin_rights.h: 120 for a
// library without it); 0 without a library.
int IsAdmin();

class CQvSettings {
 public:
  // The automatic update type; 3 when it cannot be read.
  int getAutoCheckUpdate();
};

int readAutoCheckUpdate();
