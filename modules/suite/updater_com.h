// The suite updater's COM servers the personalization module talks to: the update agent
// (in-process, made through its validating class factory) and the surrogate helper, an
// out-of-process server that works with a privileged process's rights. Positions count an
// interface's operations from 0, IUnknown's three included; every result is an HRESULT.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <unknwn.h>

#include "suite/suite_com.h"

namespace Norvel {

// {DA32C9C5-1147-402A-A127-E0E169E9E9B4}
constexpr CLSID CLSID_QvUpdateAgent = {0xDA32C9C5, 0x1147, 0x402A, {0xA1, 0x27, 0xE0, 0xE1, 0x69, 0xE9, 0xE9, 0xB4}};
// {3BFC1A9F-B39C-4B72-A121-42B0AE000374}
constexpr IID IID_IQvUpdateAgent = {0x3BFC1A9F, 0xB39C, 0x4B72, {0xA1, 0x21, 0x42, 0xB0, 0xAE, 0x00, 0x03, 0x74}};
// The surrogate helper is the suite's admin privilege helper (suite_com.h), whose registry
// writer it serves too.
constexpr CLSID CLSID_QvSurrogateHelper = CLSID_QvAdminPrivilegeHelper;
// {8652BE3F-EB78-463B-8E28-2D2BD58A74F2}
constexpr IID IID_IQvSurrogateLoader = {0x8652BE3F, 0xEB78, 0x463B, {0x8E, 0x28, 0x2D, 0x2B, 0xD5, 0x8A, 0x74, 0xF2}};
// {55A5222C-119C-4C11-A0FC-197985395FCA}
constexpr IID IID_IQvSurrogateObject = {0x55A5222C, 0x119C, 0x4C11, {0xA0, 0xFC, 0x19, 0x79, 0x85, 0x39, 0x5F, 0xCA}};
// {87ECE8A1-8199-403D-A35F-B8F125FA9DFA}
constexpr IID IID_IQvProcessLauncher = {0x87ECE8A1, 0x8199, 0x403D, {0xA3, 0x5F, 0xB8, 0xF1, 0x25, 0xFA, 0x9D, 0xFA}};

// The update agent: cancel an update at position 8 (the update id, "default" for the suite's
// own), the settings document at 12 (a package class, or null for the whole document; the XML
// text) and 13 (a package class or null; the XML text to keep).
struct IQvUpdateAgent : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
  virtual HRESULT STDMETHODCALLTYPE CancelUpdate(BSTR updateId) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved11() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSettingsXml(BSTR packageClass, BSTR* xml) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSettingsXml(BSTR packageClass, BSTR xml) = 0;
};

// The surrogate helper's process launcher: position 8 starts a program (its path, its command
// line, 0, the name of an event the helper sets when the program has ended, a time-out in
// milliseconds); a result of 0 means that the program was started.
struct IQvProcessLauncher : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
  virtual HRESULT STDMETHODCALLTYPE StartProgram(BSTR program, BSTR commandLine, LONG flags, BSTR endEventName,
                                                 ULONG timeoutMs, LONG* result) = 0;
};

// The surrogate helper's loader chain, each step at position 3: the loader gives the surrogate
// loaded for a process, that gives its object for an interface id (IID_IQvSurrogateObject), and
// the object creates a class's object with the surrogate's rights.
struct IQvSurrogateObject : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateObject(REFCLSID classId, REFIID interfaceId, IUnknown** object) = 0;
};
// {B3C7E2A4-5D61-4F0B-9A83-6E2C1D4F7A90}: our own id of the loaded surrogate, for marshalling.
constexpr IID IID_IQvLoadedSurrogate = {0xB3C7E2A4, 0x5D61, 0x4F0B, {0x9A, 0x83, 0x6E, 0x2C, 0x1D, 0x4F, 0x7A, 0x90}};
struct IQvLoadedSurrogate : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSurrogateObject(REFIID interfaceId, IUnknown** object) = 0;
};
struct IQvSurrogateLoader : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE LoadSurrogate(DWORD processId, IQvLoadedSurrogate** loaded) = 0;
};

}  // namespace Norvel
