// Partner customisation: the stack of settings hives (main settings key, active package,
// plug-ins, overrides) and the resource DLL recorded for each hive.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/registry_override.h"
#include "base/unique_handle.h"

// A resource library loaded for a hive (this code records names only; whoever loads one
// hands it to the cache, which frees it at the end).
class QvResDll {
 public:
  explicit QvResDll(HMODULE module) : module_(module) {}
  HMODULE module() const { return module_.get(); }

 private:
  Norvel::UniqueModule module_;
};

class QvResDllCache {
 public:
  struct Entry {
    std::wstring fileName;
    std::unique_ptr<QvResDll> library;
  };

  QvResDllCache() = default;
  virtual ~QvResDllCache() = default;

  // Records the name for the hive, no library loaded; an existing entry stays. 0.
  HRESULT SetDll(const QvHive& hive, const std::wstring& fileName);
  // The recorded name, or null.
  const std::wstring* dllFor(const QvHive& hive) const;
  // Every hive with its recorded name, in hive order.
  std::vector<std::pair<QvHive, std::wstring>> names() const;
  void clear() { entries_.clear(); }
  size_t size() const { return entries_.size(); }

 private:
  std::map<QvHive, Entry> entries_;
};

class QvPartnerCustomizationBase {
 public:
  static const wchar_t kDefaultSettingsKey[];  // "SOFTWARE\Quorva\QWK\Settings"

  QvPartnerCustomizationBase() = default;
  virtual ~QvPartnerCustomizationBase() = default;
  QvPartnerCustomizationBase(const QvPartnerCustomizationBase&) = delete;
  QvPartnerCustomizationBase& operator=(const QvPartnerCustomizationBase&) = delete;

  // While one lives on a thread, the hive stacks built on that thread are kept: a later
  // Initialize of the same settings key there takes the kept stack (its hives, their priorities
  // and resource library names, the result) without reading the registry again. For work that
  // builds the stack several times and wants the settings as they were when it began (one
  // protection status query); the next such work builds them anew.
  class KeptStacks {
   public:
    KeptStacks();
    ~KeptStacks();
    KeptStacks(const KeptStacks&) = delete;
    KeptStacks& operator=(const KeptStacks&) = delete;

    struct Stack {
      std::wstring settings, pluginRoot, overrideRoot;
      HRESULT result = S_OK;
      std::vector<std::pair<std::wstring, uint32_t>> hives;  // path, priority
      std::vector<std::pair<QvHive, std::wstring>> dlls;
    };
    std::vector<Stack> stacks;

   private:
    KeptStacks* previous_;
  };

  // (Re)builds the hive stack from the default settings key.
  HRESULT Initialize();
  // Same, from another settings key (null: the default); "Settings" is appended unless the
  // path already ends with it.
  HRESULT Initialize(const wchar_t* settingsKey);

  QvRegistryOverride& overlay() { return override_; }
  const QvResDllCache& resDlls() const { return resDlls_; }

 protected:
  QvRegistryOverride override_;

 private:
  HRESULT build(const std::wstring& settings, const std::wstring& pluginRoot, const std::wstring& overrideRoot);
  HRESULT buildFromRegistry(const std::wstring& settings, const std::wstring& pluginRoot,
                            const std::wstring& overrideRoot);

  std::mutex lock_;
  QvResDllCache resDlls_;
};

// The typed settings of the culture look-up.
// One report library the partner configures (a subkey of "Reports").
struct ReportDllEntry {
  std::wstring name;     // the subkey's name
  int32_t active = 0;    // its "Active" is not 0
  std::wstring dll;      // its "ReportDll"
};

class QvQWKPartnerCustomization : public QvPartnerCustomizationBase {
 public:
  // The subkeys of "Reports" that name a "ReportDll" (at most 260 bytes), in the order listed:
  // 0, or the failing open or listing's status. Needs Initialize first.
  HRESULT GetReportDlls(std::vector<ReportDllEntry>& list);
  // "CultureLookUpTimeout"; false (and 0) when no hive has it.
  bool GetCultureLookUpTimeout(uint32_t& timeout);
  // "DisableCultureLookup": true exactly when it is 1; false as result when no hive has it.
  bool GetDisableCultureLookUp(bool& disable);
};

// Active package id from HKLM "SOFTWARE\Quorva\QWK\Packages" (0 when none or malformed).
long readActivePackageId(const wchar_t* valueName);
