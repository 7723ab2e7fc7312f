// The suite's product helper, a COM server that opens a URL in the product's container window.
// Only its dispatch method "OpenUrlInContainer" (URL, extra argument; two strings) is used.
#pragma once

#include <oaidl.h>
#include <objbase.h>

namespace Norvel {

// {DF659FF1-A244-4D36-9F84-75BB2D03EB2E}
inline constexpr CLSID CLSID_QvQwkHelper = {
    0xDF659FF1, 0xA244, 0x4D36, {0x9F, 0x84, 0x75, 0xBB, 0x2D, 0x03, 0xEB, 0x2E}};
// {771D0F66-DDC6-4E59-9D45-DB8B038FD7DB}
inline constexpr IID IID_IQvQwkHelper = {
    0x771D0F66, 0xDDC6, 0x4E59, {0x9D, 0x45, 0xDB, 0x8B, 0x03, 0x8F, 0xD7, 0xDB}};

// A dual interface: its methods are reached through IDispatch.
struct IQvQwkHelper : public IDispatch {};

}  // namespace Norvel
