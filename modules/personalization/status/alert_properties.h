// One protection or information alert of the home page, as the alert lists hold it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

struct AlertLink {
  std::wstring text;
  int32_t actionId = 0;  // 0 marks an unused entry
};

struct AlertProperties {
  static constexpr unsigned kLinks = 8;
  std::wstring typeId;
  int32_t alertCode = 0;
  GUID providerClass{};
  std::wstring title;
  std::wstring description;
  AlertLink links[kLinks];
  int32_t alertValue = 0;
  std::wstring reservedText;
  int32_t alertFlag = 0;  // written to the security status record
  std::wstring secondTitle;
  std::wstring secondText;
};

// Keyed by type id + "_" + decimal alert code; the first record under a key stays.
using AlertList = std::map<std::wstring, AlertProperties>;
