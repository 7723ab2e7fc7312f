// The product definitions fetched after a sync and kept in the device discovery component's
// cache: the YQW definition of the provisioning experience (again once its expiry time has
// passed) and the KYB category definition of the sync result's account and product key (once).
//
// The services' base addresses are settings of the deployment: "DashboardServiceUrl" and
// "ProvisioningServiceUrl" under HKLM "SOFTWARE\Quorva\QWK\Settings\PlanEvents" (the request
// paths are appended); a partner's "Links" value replaces the whole base URL of its request.
// With neither, the request is not made.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/clock_api.h"
#include "runtime/json_formatter.h"
#include "services/http_cancel.h"

namespace Norvel {

extern const wchar_t kPlanEventsSettingsKey[];  // "SOFTWARE\Quorva\QWK\Settings\PlanEvents"
extern const wchar_t kYQWAppId[];               // "f3d37c2d-5eaf-7838-d6ba-d8b69bba5b06"
extern const wchar_t kNVBAppId[];               // "e535143b-8b50-86c0-3e97-848919e0950d"

// The base URL of a request: the partner's link value (name without "substlink:"), else the
// deployment's service address followed by `path`; empty when there is neither.
std::wstring productDefinitionBaseUrl(const wchar_t* linkName, const wchar_t* serviceValue, const wchar_t* path);

// Whether an answer's body is a product definition: a JSON document whose root is an object.
// Only such a body replaces the cached definition.
bool isProductDefinition(const std::wstring& body);

}  // namespace Norvel

class YQWProdDefReader {
 public:
  // `definition` empty: the cached "YQW_ProductDefinition".
  explicit YQWProdDefReader(const std::wstring& definition);
  // The root's "exp_epoch_time" when the document is valid and it fits 32 bits unsigned, else 0.
  uint32_t GetExpiryEpochTime() const;
  bool valid() const { return valid_; }
  bool hasKyb() const { return hasKyb_; }

 private:
  Norvel::JSONFormatter::Document document_;
  bool valid_ = false;
  bool hasKyb_ = false;
};

// Both downloaders make their requests with `cancel` (the module's stop cuts them; none: not
// cancellable).
class YQWProdDefDownloader {
 public:
  explicit YQWProdDefDownloader(const Norvel::ClockAPI& clock = Norvel::ClockAPI::system(),
                                std::shared_ptr<Norvel::HttpCancel> cancel = nullptr)
      : clock_(clock), cancel_(std::move(cancel)) {}
  uint32_t DownloadProdDef();
  // The body of a 200 answer, empty on failure.
  std::wstring DownloadDefinition();
  // Appends the query to `url`: 0, or the registry error of a missing query value.
  DWORD BuildSMSCustomizeURL(std::wstring& url);

 private:
  const Norvel::ClockAPI& clock_;
  std::shared_ptr<Norvel::HttpCancel> cancel_;
};

class KYBCatProdDefDownloader {
 public:
  explicit KYBCatProdDefDownloader(std::shared_ptr<Norvel::HttpCancel> cancel = nullptr) : cancel_(std::move(cancel)) {}
  void DownloadProdDef(const std::wstring& account, const std::wstring& productKey);

 private:
  std::shared_ptr<Norvel::HttpCancel> cancel_;
};
