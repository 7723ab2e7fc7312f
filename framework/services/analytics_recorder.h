// The suite's analytics COM server: its class and the interface through which a hit is
// handed over. The server is in-process; what it does with a hit is its own business.
#pragma once

#include <objbase.h>

namespace Norvel {
namespace Analytics {

// {E782BE15-9936-4A7F-8DF9-9AB95D229DF1}
inline constexpr CLSID kAnalyticsServerClsid = {
    0xE782BE15, 0x9936, 0x4A7F, {0x8D, 0xF9, 0x9A, 0xB9, 0x5D, 0x22, 0x9D, 0xF1}};
// {AC29BAF7-7EFF-4A82-8B29-76B1A3E27A6D}
inline constexpr IID kAnalyticsRecorderIid = {
    0xAC29BAF7, 0x7EFF, 0x4A82, {0x8B, 0x29, 0x76, 0xB1, 0xA3, 0xE2, 0x7A, 0x6D}};

// The first method after IUnknown takes (empty, the JSON hit, empty).
struct IAnalyticsRecorder : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RecordHit(BSTR reserved1, BSTR hit, BSTR reserved2) = 0;
};

}  // namespace Analytics
}  // namespace Norvel
