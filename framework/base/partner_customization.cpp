#include "base/partner_customization.h"

#include <cwchar>
#include <exception>

#include "base/logging.h"
#include "base/registry_text.h"
#include "base/unique_handle.h"

const wchar_t QvPartnerCustomizationBase::kDefaultSettingsKey[] = L"SOFTWARE\\Quorva\\QWK\\Settings";

namespace {

const wchar_t kInitialize[] = L"QvPartnerCustomizationBase::Initialize";
const wchar_t kDefaultGeneralSettings[] = L"Software\\Quorva\\QWK\\Settings\\generalSettings\\";
constexpr DWORD kResDllBytes = 260;

// Opens a key of the 64-bit view under HKLM; what `key` held is closed first.
LSTATUS openKey(Norvel::UniqueHKey& key, const std::wstring& path, REGSAM access) {
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access | KEY_WOW64_64KEY, key.put());
}

bool endsWithNoCase(const std::wstring& text, const std::wstring& tail) {
  return text.size() >= tail.size() && _wcsicmp(text.c_str() + text.size() - tail.size(), tail.c_str()) == 0;
}

void dropTrailingBackslash(std::wstring& path) {
  if (!path.empty() && path.back() == L'\\') path.pop_back();
}

// A string value of at most `capacity` bytes, read up to its NUL (the registry text rules).
LSTATUS readText(HKEY key, const wchar_t* name, DWORD capacity, std::wstring& text) {
  return static_cast<LSTATUS>(Tessel::readRegistryText(key, name, capacity / sizeof(wchar_t), true, text));
}

LSTATUS readDword(HKEY key, const wchar_t* name, DWORD& value) {
  DWORD type = 0, data = 0, size = sizeof data;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_DWORD || size != sizeof data) return ERROR_INVALID_DATA;
  value = data;
  return ERROR_SUCCESS;
}

// The DWORD "priority" of the key at `path`; `opened` tells whether the key opened.
LSTATUS readPriority(const std::wstring& path, DWORD& priority, bool& opened) {
  Norvel::UniqueHKey key;
  LSTATUS status = openKey(key, path, KEY_QUERY_VALUE);
  opened = status == ERROR_SUCCESS;
  return opened ? readDword(key.get(), L"priority", priority) : status;
}

// Root path, name of the subkey at `index` and a backslash; false when the enumeration ends.
bool subkeyAt(HKEY root, DWORD index, const std::wstring& rootPath, std::wstring& path) {
  wchar_t name[261] = {};
  DWORD length = 261;
  if (RegEnumKeyExW(root, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return false;
  path = rootPath + name + L"\\";
  return true;
}

// The kept stacks of this thread (base/partner_customization.h), null while none are kept.
thread_local QvPartnerCustomizationBase::KeptStacks* t_keptStacks = nullptr;

}  // namespace

QvPartnerCustomizationBase::KeptStacks::KeptStacks() : previous_(t_keptStacks) { t_keptStacks = this; }

QvPartnerCustomizationBase::KeptStacks::~KeptStacks() { t_keptStacks = previous_; }

long readActivePackageId(const wchar_t* valueName) {
  Norvel::UniqueHKey packages;
  if (openKey(packages, L"SOFTWARE\\Quorva\\QWK\\Packages", KEY_READ) != ERROR_SUCCESS) return 0;
  std::wstring text;  // at most 520 bytes
  if (Tessel::readRegistryText(packages.get(), valueName, 260, true, text) != ERROR_SUCCESS) return 0;
  if (text.find(L';') != std::wstring::npos) return 0;
  return wcstol(text.c_str(), nullptr, 10);
}

HRESULT QvResDllCache::SetDll(const QvHive& hive, const std::wstring& fileName) {
  entries_.emplace(hive, Entry{fileName, nullptr});
  return S_OK;
}

const std::wstring* QvResDllCache::dllFor(const QvHive& hive) const {
  auto it = entries_.find(hive);
  return it == entries_.end() ? nullptr : &it->second.fileName;
}

std::vector<std::pair<QvHive, std::wstring>> QvResDllCache::names() const {
  std::vector<std::pair<QvHive, std::wstring>> out;
  for (const auto& [hive, entry] : entries_) out.emplace_back(hive, entry.fileName);
  return out;
}

HRESULT QvPartnerCustomizationBase::Initialize() {
  return build(kDefaultSettingsKey, L"Software\\Quorva\\QWK\\plugins\\", L"Software\\Quorva\\QWK\\overrides\\");
}

HRESULT QvPartnerCustomizationBase::Initialize(const wchar_t* settingsKey) {
  if (settingsKey == nullptr) return Initialize();
  std::wstring settings = settingsKey;
  dropTrailingBackslash(settings);
  if (!endsWithNoCase(settings, L"Settings")) settings += L"\\Settings";
  // The plug-in and override roots sit beside the settings key.
  std::wstring base = settings.substr(0, settings.size() - wcslen(L"Settings"));
  if (base.empty() || base.back() != L'\\') base += L'\\';
  return build(settings, base + L"plugins\\", base + L"overrides\\");
}

HRESULT QvPartnerCustomizationBase::build(const std::wstring& settings, const std::wstring& pluginRoot,
                                          const std::wstring& overrideRoot) {
  KeptStacks* kept = t_keptStacks;
  if (kept == nullptr) return buildFromRegistry(settings, pluginRoot, overrideRoot);
  for (const KeptStacks::Stack& stack : kept->stacks) {
    if (stack.settings != settings || stack.pluginRoot != pluginRoot || stack.overrideRoot != overrideRoot) continue;
    std::lock_guard<std::mutex> guard(lock_);
    override_.reset();
    for (const auto& [path, priority] : stack.hives) override_.AddHive(path, priority);
    for (const auto& [hive, dll] : stack.dlls) resDlls_.SetDll(hive, dll);
    return stack.result;
  }
  KeptStacks::Stack stack{settings, pluginRoot, overrideRoot};
  stack.result = buildFromRegistry(settings, pluginRoot, overrideRoot);
  std::lock_guard<std::mutex> guard(lock_);
  for (const QvRegistryOverride::Entry& entry : override_.hives()) {
    stack.hives.emplace_back(entry.hive.path().text(), entry.priority);
  }
  stack.dlls = resDlls_.names();
  kept->stacks.push_back(std::move(stack));
  return kept->stacks.back().result;
}

HRESULT QvPartnerCustomizationBase::buildFromRegistry(const std::wstring& settings, const std::wstring& pluginRoot,
                                                      const std::wstring& overrideRoot) {
  std::lock_guard<std::mutex> guard(lock_);
  override_.reset();

  long packageId = readActivePackageId(L"activeuipackages");
  if (packageId == 0) packageId = readActivePackageId(L"activepackages");

  HRESULT hr = override_.AddHive(settings, 0);
  if (SUCCEEDED(hr) && packageId != 0) {
    const std::wstring packageKey = settings + std::to_wstring(packageId);
    Norvel::UniqueHKey package;
    if (openKey(package, packageKey, KEY_READ) == ERROR_SUCCESS) hr = override_.AddHive(packageKey, 1);
  }
  if (FAILED(hr)) {
    NV_LOG_ERROR(kInitialize, L"Couldn't add hive (%ld)", static_cast<long>(hr));
    return hr;
  }

  // Default resource DLL from the main settings key.
  std::wstring defaultDll;
  {
    Norvel::UniqueHKey general;
    LSTATUS status = openKey(general, settings + L"\\generalSettings", KEY_QUERY_VALUE);
    if (status != ERROR_SUCCESS) {
      status = openKey(general, std::wstring(kDefaultSettingsKey) + L"\\generalSettings", KEY_QUERY_VALUE);
    }
    if (status != ERROR_SUCCESS) {
      NV_LOG_ERROR(kInitialize, L"Couldn't open key '%s' (%ld) - continuing", kDefaultGeneralSettings,
                   static_cast<long>(status));
    } else {
      status = readText(general.get(), L"ResDll", kResDllBytes, defaultDll);
      if (status != ERROR_SUCCESS) {
        defaultDll.clear();
        NV_LOG_ERROR(kInitialize, L"Couldn't read value '%s' (%ld) - continuing", L"ResDll",
                     static_cast<long>(status));
      } else {
        HRESULT set = resDlls_.SetDll(QvHive(kDefaultSettingsKey), defaultDll);
        if (FAILED(set)) NV_LOG_ERROR(kInitialize, L"Couldn't set dll (%ld)", static_cast<long>(set));
      }
    }
  }

  // A plug-in's or an override's settings key joins the overlay at its priority.
  auto addHive = [this](const std::wstring& hivePath, DWORD priority) {
    HRESULT added = override_.AddHive(hivePath, priority);
    if (FAILED(added)) {
      NV_LOG_ERROR(kInitialize, L"Couldn't add hive '%s' (%ld)", hivePath.c_str(), static_cast<long>(added));
    }
    return added;
  };

  // Plug-ins: a subkey without its priority ends the scan.
  {
    Norvel::UniqueHKey root;
    if (openKey(root, pluginRoot, KEY_ENUMERATE_SUB_KEYS) == ERROR_SUCCESS) {
      std::wstring plugin;
      for (DWORD index = 0; subkeyAt(root.get(), index, pluginRoot, plugin); ++index) {
        DWORD priority = 0;
        bool opened = false;
        LSTATUS status = readPriority(plugin, priority, opened);
        if (!opened) {
          NV_LOG_ERROR(kInitialize, L"Couldn't open key '%s' (%ld) - skipping", plugin.c_str(),
                       static_cast<long>(status));
          break;
        }
        if (status != ERROR_SUCCESS) {
          NV_LOG_ERROR(kInitialize, L"Couldn't get value '%s' (%ld) - skipping", L"priority",
                       static_cast<long>(status));
          break;
        }
        const std::wstring hivePath = plugin + L"Settings\\";
        hr = addHive(hivePath, priority);
        if (FAILED(hr)) return hr;
        const std::wstring generalPath = hivePath + L"generalSettings";
        Norvel::UniqueHKey general;
        status = openKey(general, generalPath, KEY_QUERY_VALUE);
        if (status != ERROR_SUCCESS) {
          NV_LOG_ERROR(kInitialize, L"Couldn't open key '%s' (%ld)", generalPath.c_str(), static_cast<long>(status));
          break;
        }
        std::wstring dll;
        status = readText(general.get(), L"ResDll", kResDllBytes, dll);
        if (status != ERROR_SUCCESS) {
          NV_LOG_ERROR(kInitialize, L"Couldn't query value '%s' (%ld)", L"ResDll", static_cast<long>(status));
          break;
        }
        general.reset();
        HRESULT set = resDlls_.SetDll(QvHive(hivePath), dll);
        if (FAILED(set)) {
          NV_LOG_ERROR(kInitialize, L"Couldn't set dll for hive '%s' (%ld)", hivePath.c_str(), static_cast<long>(set));
        }
      }
    }
  }

  // Overrides: a subkey without its priority is skipped.
  Norvel::UniqueHKey root;
  if (openKey(root, overrideRoot, KEY_ENUMERATE_SUB_KEYS) == ERROR_SUCCESS) {
    std::wstring entry;
    for (DWORD index = 0; subkeyAt(root.get(), index, overrideRoot, entry); ++index) {
      DWORD priority = 0;
      bool opened = false;
      LSTATUS status = readPriority(entry, priority, opened);
      if (!opened) {
        NV_LOG_ERROR(kInitialize, L"Couldn't open key '%s' (%ld)", entry.c_str(), static_cast<long>(status));
        continue;
      }
      if (status != ERROR_SUCCESS) {
        NV_LOG_NORMAL(kInitialize, L"Couldn't query value '%s' (%ld)", L"priority", static_cast<long>(status));
        continue;
      }
      const std::wstring hivePath = entry + L"Settings\\";
      hr = addHive(hivePath, priority);
      if (FAILED(hr)) return hr;
      std::wstring dll;
      Norvel::UniqueHKey general;
      status = openKey(general, hivePath + L"generalSettings", KEY_QUERY_VALUE);
      if (status == ERROR_SUCCESS) status = readText(general.get(), L"ResDll", kResDllBytes, dll);
      if (status != ERROR_SUCCESS) {
        NV_LOG_WARNING(kInitialize, L"Couldn't get DLL for hive '%s' using default '%s'", hivePath.c_str(),
                       defaultDll.c_str());
        dll = defaultDll;
      }
      HRESULT set = resDlls_.SetDll(QvHive(hivePath), dll);
      if (FAILED(set)) {
        NV_LOG_ERROR(kInitialize, L"Couldn't set DLL for hive '%s' (%ld)", hivePath.c_str(), static_cast<long>(set));
      }
    }
  }
  return S_OK;
}

bool QvQWKPartnerCustomization::GetCultureLookUpTimeout(uint32_t& timeout) {
  static const wchar_t kFunction[] = L"QvQWKPartnerCustomization::GetCultureLookUpTimeout";
  timeout = 0;
  if (FAILED(override_.OpenKey())) {
    NV_LOG_ERROR(kFunction, L"Failed to open Settings key");
    return false;
  }
  DWORD value = 0, type = 0, size = sizeof value;
  if (FAILED(override_.ReadValue(L"CultureLookUpTimeout", &type, &value, &size))) {
    NV_LOG_ERROR(kFunction, L"Failed to read timeout ");
    return false;
  }
  timeout = value;
  return true;
}

bool QvQWKPartnerCustomization::GetDisableCultureLookUp(bool& disable) {
  static const wchar_t kFunction[] = L"QvQWKPartnerCustomization::GetDisableCultureLookUp";
  static const wchar_t kValue[] = L"DisableCultureLookup";
  disable = false;
  if (FAILED(override_.OpenKey())) {
    NV_LOG_ERROR(kFunction, L"Failed to open %s", kValue);
    return false;
  }
  DWORD value = 0, type = 0, size = sizeof value;
  if (FAILED(override_.ReadValue(kValue, &type, &value, &size))) {
    NV_LOG_ERROR(kFunction, L"Failed to read %s", kValue);
    return false;
  }
  disable = value == 1;
  return true;
}

HRESULT QvQWKPartnerCustomization::GetReportDlls(std::vector<ReportDllEntry>& list) {
  HRESULT hr = override_.OpenKey(L"Reports", KEY_READ | KEY_WOW64_64KEY);
  if (FAILED(hr)) return hr;
  std::vector<std::wstring> names;
  hr = override_.EnumerateSubkeys(names);
  if (FAILED(hr)) return hr;
  list.clear();
  for (const std::wstring& name : names) {
    if (FAILED(override_.OpenKey(L"Reports\\" + name, KEY_READ | KEY_WOW64_64KEY))) continue;
    ReportDllEntry entry;
    entry.name = name;
    DWORD type = 0, active = 0, size = sizeof active;
    if (SUCCEEDED(override_.ReadValue(L"Active", &type, &active, &size)) && type == REG_DWORD) {
      entry.active = active != 0 ? 1 : 0;
    }
    wchar_t dll[131] = L"";
    size = 260;
    if (FAILED(override_.ReadValue(L"ReportDll", &type, dll, &size)) || (type != REG_SZ && type != REG_EXPAND_SZ)) {
      continue;
    }
    dll[130] = L'\0';
    entry.dll = dll;
    list.push_back(std::move(entry));
  }
  return S_OK;
}
