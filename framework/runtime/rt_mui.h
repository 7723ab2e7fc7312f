// Binding of the suite's resource-localisation library "QvRtMui.dll": one function per
// resource operation, each falling back to the plain Windows call when the library is not
// bound (then the UI language is 1033).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "runtime/dll_wrapper_base.h"

namespace Norvel {

class RtMuiDllInterface {
 public:
  virtual ~RtMuiDllInterface() = default;
  virtual bool isUsable() const = 0;
};

class RtMuiImpl : public RtMuiDllInterface, public Tessel::CDllWrapperBase {
 public:
  // Binds the library at `path` (all fourteen entry points, or none are used).
  explicit RtMuiImpl(const std::wstring& path);
  // The library is loaded through the checked loader: held, checked and loaded as one file.
  HMODULE openLibrary(const std::wstring& path) override;
  bool isUsable() const override { return status_ == 0; }
  uint32_t status() const { return status_; }
  // The default place: the common program-files known folder + "\Quorva\Platform\QvRtMui.dll".
  static std::wstring defaultPath();

  enum Entry {
    GetMappedLocale, LoadLibrary_, LoadLibraryEx_, LoadLibraryImpl, LoadString_, LoadStringEx, FindResource_,
    FindResourceEx_, LoadImage_, LoadImageEx, LoadBitmap_, LoadBitmapEx, LoadIcon_, LoadIconEx, EntryCount
  };
  void* entry(Entry which) const { return entries_[which]; }

 private:
  uint32_t bind(const std::wstring& path);
  void* entries_[EntryCount] = {};
  uint32_t status_ = 0;
};

// The process-wide binding (made on first use).
RtMuiImpl& rtMui();

LANGID rtMuiGetMappedLocale();
// A resource library, mapped as data whatever it is (kResourceLibraryFlags): its code never runs.
// Without the library bound, `name` must be a full path (loadResourceLibrary); with it, the
// library's "RtMUILoadLibraryEx" is asked with those flags. A library whose code is to run is
// loaded with loadCheckedLibrary (runtime/checked_library.h), never through these.
HMODULE rtMuiLoadLibrary(const wchar_t* name);
// The same with further LoadLibraryExW flags for the bound library (`file` is reserved, null).
HMODULE rtMuiLoadLibraryEx(const wchar_t* name, HANDLE file, DWORD flags);
int rtMuiLoadString(HMODULE module, UINT id, wchar_t* buffer, int size, LANGID language);
HRSRC rtMuiFindResource(HMODULE module, const wchar_t* name, const wchar_t* type, LANGID language);
HANDLE rtMuiLoadImage(HINSTANCE module, const wchar_t* name, UINT type, int cx, int cy, UINT flags, LANGID language);
HBITMAP rtMuiLoadBitmap(HINSTANCE module, const wchar_t* name, LANGID language);
HICON rtMuiLoadIcon(HINSTANCE module, const wchar_t* name, LANGID language);
bool rtMuiIsAvailable();
// Counts only before the first resource call; false when the path does not fit (259 characters).
bool rtMuiSetLibraryPath(const wchar_t* path);

}  // namespace Norvel
