// The updater's settings document (the update agent's "update-setting" XML): the automatic
// update type, the last update check, the WinINet flag and the proxy settings read from it, and
// the fragments that write values back (through the elevation surrogate for a process that is
// no administrator). Every text written into the XML is escaped.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <string>

#include "status/qv_xml_utl.h"

namespace UpdateSettings {

// {DA32C9C5-1147-402A-A127-E0E169E9E9B4}
constexpr CLSID kAgentClass = {0xDA32C9C5, 0x1147, 0x402A, {0xA1, 0x27, 0xE0, 0xE1, 0x69, 0xE9, 0xE9, 0xB4}};
// {3BFC1A9F-B39C-4B72-A121-42B0AE000374}
constexpr IID kAgentInterface = {0x3BFC1A9F, 0xB39C, 0x4B72, {0xA1, 0x21, 0x42, 0xB0, 0xAE, 0x00, 0x03, 0x74}};
// {20966775-18A4-4299-B8E3-772C336B52A7}
constexpr CLSID kSurrogateHelperClass = {0x20966775, 0x18A4, 0x4299, {0xB8, 0xE3, 0x77, 0x2C, 0x33, 0x6B, 0x52, 0xA7}};
// {8652BE3F-EB78-463B-8E28-2D2BD58A74F2}
constexpr IID kSurrogateLoaderInterface = {0x8652BE3F, 0xEB78, 0x463B, {0x8E, 0x28, 0x2D, 0x2B, 0xD5, 0x8A, 0x74, 0xF2}};
// {55A5222C-119C-4C11-A0FC-197985395FCA}
constexpr IID kSurrogateObjectInterface = {0x55A5222C, 0x119C, 0x4C11, {0xA0, 0xFC, 0x19, 0x79, 0x85, 0x39, 0x5F, 0xCA}};

// The update agent: its settings document at positions 12 (a package class, or null for the
// whole document; the XML text) and 13 (a package class or null; the XML text to keep).
struct IUpdateAgent : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSettingsXml(BSTR packageClass, BSTR* xml) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSettingsXml(BSTR packageClass, BSTR xml) = 0;
};

// The surrogate helper's loader chain: a surrogate for a process, its object for an interface,
// and an object created with the surrogate's rights (each at position 3).
struct ISurrogateObject : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateObject(REFCLSID classId, REFIID interfaceId, void** out) = 0;
};
struct ISurrogateLoaded : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSurrogateObject(REFIID interfaceId, IUnknown** out) = 0;
};
struct ISurrogateLoader : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE LoadSurrogate(DWORD processId, ISurrogateLoaded** out) = 0;
};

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
  bool _InitReaderObject(UpdateSettings::IUpdateAgent** agent, CQvXMLNode** node, bool whole);
  // The writing agent: made directly for an administrator, else through the elevation
  // surrogate; the creation's error in `error` when false.
  bool _InitWriterObject(Norvel::ComPtr<IUnknown>& surrogateHelper, Norvel::ComPtr<IUnknown>& loaded,
                         Norvel::ComPtr<IUnknown>& surrogate, Norvel::ComPtr<UpdateSettings::IUpdateAgent>& agent,
                         HRESULT& error);

  // The package document with one fragment for the class "default".
  static std::wstring PackageDocument(const std::wstring& fragment);
  static std::wstring ProxyDocument(const wchar_t* servers, const wchar_t* autoConfigUrl, const wchar_t* bypass);

 private:
  HRESULT readNumber(const wchar_t* child, const wchar_t* failure, int* value);
  HRESULT readText(CQvXMLNode* from, const wchar_t* path, const wchar_t* failure, wchar_t* buffer, DWORD size);
  HRESULT write(const wchar_t* packageClass, const std::wstring& document, const wchar_t* failure);

  QvXmlUtlPtr reader_;
  int32_t ready_ = 0;
};

// Non-zero for a full administrator: the utility library's test, or the shell's when the
// library has none.
int IsAdmin();

class CQvSettings {
 public:
  // The automatic update type; 3 when it cannot be read.
  int getAutoCheckUpdate();
};

int readAutoCheckUpdate();
