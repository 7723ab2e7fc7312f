// The culture look-up's registry values, and a watcher that calls back when one DWORD value
// changes or can no longer be read.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace Tessel {
class monitored_reg_key;
}

namespace Norvel {

extern const wchar_t kQwkKey[];           // "software\quorva\qwk"
extern const wchar_t kMarkerValue[];      // "culture_lookup"
extern const wchar_t kMarkerDone[];       // "QWK_2"
extern const wchar_t kQueryParamsKey[];   // "software\quorva\qwk\AppInfo\Substitute\QueryParams"

bool readRegValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName, int32_t& value);
bool readRegValue(const std::wstring& keyPath, const std::wstring& valueName, std::wstring& value);
bool writeRegValue(const std::wstring& keyPath, const std::wstring& valueName, const std::wstring& text);

// Shorter waits for tests: each named DWORD of HKLM `keyPath` that is there and positive as a
// signed number replaces the default its pointer holds. The values are normally absent, so
// they are read without log records.
void readPositiveDwords(const wchar_t* keyPath, std::initializer_list<std::pair<const wchar_t*, int32_t*>> values);

// True when the marker says a look-up result was already published.
bool isCultureLookUpDone();

template <typename T>
class RegistryNotifier;

template <>
class RegistryNotifier<int> {
 public:
  using Callback = std::function<void(int)>;
  RegistryNotifier();
  ~RegistryNotifier();
  RegistryNotifier(const RegistryNotifier&) = delete;
  RegistryNotifier& operator=(const RegistryNotifier&) = delete;

  bool subscribe(const std::wstring& keyPath, const std::wstring& valueName, Callback onChange, Callback onDelete);

 private:
  void reread();

  Callback changeCallback_;
  Callback deleteCallback_;
  HKEY root_ = HKEY_LOCAL_MACHINE;
  std::wstring keyPath_;
  std::wstring valueName_;
  int32_t lastValue_ = 0;
  std::shared_ptr<Tessel::monitored_reg_key> watcher_;
};

}  // namespace Norvel
