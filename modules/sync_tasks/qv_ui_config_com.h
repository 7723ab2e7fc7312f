// The suite's UI configuration component "QvUiCfg.dll" as the synchronisation module calls it:
// its configuration object opens the UI configuration file, and the opened document answers
// XPath queries with the attributes of the node they select (an MSXML named-node map).
#pragma once

#include <windows.h>
#include <msxml2.h>

// {2CF7C0ED-0BC8-4CA5-AB2E-798E15D6EDDB}
constexpr CLSID CLSID_QvUiConfig = {0x2CF7C0ED, 0x0BC8, 0x4CA5, {0xAB, 0x2E, 0x79, 0x8E, 0x15, 0xD6, 0xED, 0xDB}};
// {9EFCE8D1-F3E0-460E-B301-0C08C95C1843}
constexpr IID IID_IQvUiConfig = {0x9EFCE8D1, 0xF3E0, 0x460E, {0xB3, 0x01, 0x0C, 0x08, 0xC9, 0x5C, 0x18, 0x43}};
// {A95C6201-2711-4C37-ADBE-0F8DC08726AF}
constexpr IID IID_IQvUiConfigDocument = {0xA95C6201, 0x2711, 0x4C37, {0xAD, 0xBE, 0x0F, 0x8D, 0xC0, 0x87, 0x26, 0xAF}};

struct IQvUiConfigDocument : public IUnknown {
  // The text of the node the query selects.
  virtual HRESULT STDMETHODCALLTYPE GetNodeText(const wchar_t* xpath, BSTR* text) = 0;
  // The attributes of the node the query selects; an error when it selects none.
  virtual HRESULT STDMETHODCALLTYPE GetNodeAttributes(const wchar_t* xpath, IXMLDOMNamedNodeMap** attributes) = 0;
};

struct IQvUiConfig : public IUnknown {
  // Opens the configuration file at `path`.
  virtual HRESULT STDMETHODCALLTYPE OpenConfiguration(const wchar_t* path, IQvUiConfigDocument** document) = 0;
};
