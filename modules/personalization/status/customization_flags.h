// Small readers of the switches a partner (the OEM that ships the suite) and the suite's own
// settings set for the home page. Each reads the registry on every call and keeps nothing.
#pragma once

#include <string>

// HKLM "software\quorva\qwk\appinfo\substitute\queryparams" "EulaState" is "1" (any case).
bool IsEulaAccepted();
// The partner's "misc" "FlexSkuPackages" lists the active package.
bool IsFlexSkuPackage();
// HKLM "Software\Quorva\Allymark\OemInfo\EAInfo" "PType" begins with the character 2.
bool IsOemPType2();
// A list of package ids (separated by ";", "," or blanks) holds the active package's id as one
// whole token.
bool ListHoldsActivePackage(const std::wstring& list);
