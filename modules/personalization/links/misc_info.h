// Small facts about the installation that the personalization module writes into the metadata
// of its product downloads: the product's language id, UI locale id, version, affiliate id,
// web domain and release name, and the Windows version and service pack. Only the language id
// and the product version are required; every other fact falls back to its default. The defaults
// (affiliate id "0", the deployment's web domain, build type "64", release name "kyb13.0") are the
// object's from its construction, so a record filled by a failed Init still carries them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

class CMiscInfo {
 public:
  CMiscInfo();

  // Fills the record; true when the language id ("Lang" of HKLM
  // "SOFTWARE\Quorva\QWK\AppInfo\Substitute") and the product version (the utility library's
  // QvGetQWKVersion) could be read. The initialised flag tells the same.
  bool Init();

  bool ReadLangId();
  bool ReadLocaleId();
  bool ReadAffId();
  bool ReadQWKVersion();
  bool ReadDomain();
  bool ReadReleaseName();

  uint32_t localeId() const { return localeId_; }
  uint32_t versionMajor() const { return versionMajor_; }
  uint32_t versionMinor() const { return versionMinor_; }
  const std::wstring& langId() const { return langId_; }
  const std::wstring& affId() const { return affId_; }
  const std::wstring& domain() const { return domain_; }
  bool initialised() const { return initialised_; }
  uint32_t osMajor() const { return osMajor_; }
  uint32_t osMinor() const { return osMinor_; }
  uint32_t servicePack() const { return servicePack_; }
  const std::wstring& buildType() const { return buildType_; }
  const std::wstring& releaseName() const { return releaseName_; }

 private:
  uint32_t localeId_ = 0;
  uint32_t versionMajor_ = 0;
  uint32_t versionMinor_ = 0;
  std::wstring langId_;
  std::wstring affId_ = L"0";
  std::wstring domain_;
  bool initialised_ = false;
  uint32_t osMajor_ = 0;
  uint32_t osMinor_ = 0;
  uint32_t servicePack_ = 0;
  std::wstring buildType_ = L"64";
  std::wstring releaseName_ = L"kyb13.0";
};
