// The links and help settings of the product ("Links", "Links\<name>_ExtraData", "Help" and
// their neighbours), read through the partner-customisation overlay of
// "SOFTWARE\Quorva\QWK\Settings" (64-bit view): a value comes from the first hive, in the
// overlay's order, that holds it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/partner_customization.h"

class LinksSettings {
 public:
  LinksSettings() = default;
  LinksSettings(const LinksSettings&) = delete;
  LinksSettings& operator=(const LinksSettings&) = delete;

  // Builds the overlay and opens `key` (relative to it) in every hive that has it: 0, or 2 when
  // no hive has the key (an overlay that cannot be built has none).
  DWORD open(const std::wstring& key);

  // A REG_SZ or REG_EXPAND_SZ value of at most `maxBytes` bytes, cut at its first NUL: 0; 2 when
  // no hive holds it (or it is larger); 13 for another type. `text` is untouched on failure.
  DWORD readText(const wchar_t* name, DWORD maxBytes, std::wstring& text);
  // A REG_DWORD value: 0; 2 when no hive holds it; 13 for another type or size.
  DWORD readDword(const wchar_t* name, DWORD& value);
  // Any value of at most `maxBytes` bytes as text: a string up to its first NUL, other data as
  // UTF-16 units up to the first zero unit. 0 or 2.
  DWORD readAsText(const wchar_t* name, DWORD maxBytes, std::wstring& text);
  // The value names of the open key in every hive, each once, sorted: 0, or 2 with no open key.
  DWORD valueNames(std::vector<std::wstring>& names);

 private:
  DWORD read(const wchar_t* name, DWORD maxBytes, DWORD& type, std::vector<BYTE>& data);

  QvPartnerCustomizationBase overlay_;
};
