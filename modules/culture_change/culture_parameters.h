// The culture and its companions, handled together by the culture change module.
#pragma once

#include <string>

namespace Norvel {

struct CultureParameters {
  std::wstring culture;  // "applang"
  std::wstring lcid;     // "lcid"
  std::wstring domain;   // "website"
  std::wstring lang;     // "lang"
  std::wstring sku;      // "ocsku"
};

}  // namespace Norvel
