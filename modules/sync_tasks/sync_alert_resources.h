// The texts, language and width of the sync result alerts, reloaded for every sync result and
// kept process-wide until the next one: the product's strings (through the locale loader of
// the application "qwk") and the alert size per language from "qwkuicfg.dat".
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace Norvel {

constexpr int32_t kDefaultAlertWidth = 355;

struct SyncAlertResources {
  std::wstring language;               // initially empty
  int32_t width = kDefaultAlertWidth;  // the configured width (see CAlertWrapper::SetWidth)
  // The text of one of the twelve alert strings (SyncAlertString); empty for id 0 or another id.
  std::wstring text(UINT id) const;
  std::wstring texts[12];
};

// The process-wide values.
SyncAlertResources& syncAlertResources();

// False only when the locale loader cannot be initialised (no resource registration). A
// configuration that cannot be read leaves the language "en-us" (and the width as it was); a
// size that cannot be read gives the width 355; a string the library lacks reads
// "<its name> is missing".
bool LoadSyncAlertResources();

}  // namespace Norvel
