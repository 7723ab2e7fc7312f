// The trade-up notice of the home page: the product key's attributes of the suite's account
// manager tell whether the key was traded up to another package and which packages those are.
#pragma once

#include <string>

#include "links/qv_vorp_locale2.h"

// The names (package string 86094) of the current and the previous package of the product
// key; a name that cannot be loaded keeps its old text. Without usable package attributes the
// current package is the active one and the previous one the current.
void GetPackageNames(CQvVORPLocale2& locale, std::wstring& currentName, std::wstring& previousName);
