// The interface through which each installed application of the suite describes itself: its
// COM server answers the application's display name and a list of name/value properties. Every
// string, and the array of properties, is task memory that the caller frees. A result code
// counts as success when its low 17 bits are zero.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace Norvel {

// {8EF653D2-25DF-484E-A131-473B223521F3}
constexpr IID IID_IQvApplicationInfo = {0x8EF653D2, 0x25DF, 0x484E, {0xA1, 0x31, 0x47, 0x3B, 0x22, 0x35, 0x21, 0xF3}};

constexpr LONG kAppInfoResultMask = 0x1FFFF;
inline bool appInfoSucceeded(LONG result) { return (result & kAppInfoResultMask) == 0; }

struct QvAppProperty {
  wchar_t* name;
  wchar_t* value;
};

// Only the fifth and the eleventh entries of the table are used; the others keep their places.
struct IQvApplicationInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAppName(wchar_t** name, LONG* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAppProperties(DWORD* count, QvAppProperty** properties, LONG* result) = 0;
};

}  // namespace Norvel
