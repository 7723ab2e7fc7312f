// The open-URL business logic: where a link the product's pages ask to open goes, and with
// which URL. A partner's URL-handler plug-in may take the link first; the link's information
// comes from the cloud policy when the UI host is enabled, else from the link's extra data in
// the registry (or, for the legal links, from the legal-content module); the full URL gets its
// query parameters; it opens in the browser, the UI container or the UI host; and the outcome
// is reported as an analytics hit.
//
// Every outside operation the logic needs of the launcher goes through a dependency object
// (IOpenUrlDep), so that tests can drive the logic with a double of their own; the product
// binds COpenUrlDep over its launcher. One logic object serves one call.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "links/qv_pers_qwk_helper.h"
#include "services/analytics_tracker.h"

namespace NShimLayer {

// What a dependency's CreateScopeGuard gives: an object that holds nothing here.
class ScopeGuard {
 public:
  virtual ~ScopeGuard() = default;
};

class IOpenUrlDep {
 public:
  virtual ~IOpenUrlDep() = default;
  virtual bool IsBrowserOverrideVetoed() = 0;
  // 0 with a new expansion (freed through FreeExpandedUrl), else the expansion's error.
  virtual DWORD QvExpandVorpUrl(const wchar_t* link, wchar_t** expanded) = 0;
  virtual DWORD QvShellExecute(const wchar_t* url) = 0;
  virtual std::unique_ptr<ScopeGuard> CreateScopeGuard() = 0;
  virtual void FreeExpandedUrl(wchar_t* expanded) = 0;
  virtual HRESULT OpenUrlInContainerHelper(bool inPlace, const wchar_t* url, const wchar_t* title,
                                           const wchar_t* optionText, DWORD hide, const LinkExtraPairs* pairs,
                                           LONG* result) = 0;
  // 0 on success; the open-in-place value of the extra data is the destination.
  virtual DWORD GetVorpUrlExtraData(const wchar_t* link, LinkExtraData& data) = 0;
};

// The product's dependency: the launcher's own operations.
class COpenUrlDep : public IOpenUrlDep {
 public:
  void SetHelper(CQvPersQwkHelper* helper) { helper_ = helper; }

  bool IsBrowserOverrideVetoed() override { return false; }
  DWORD QvExpandVorpUrl(const wchar_t* link, wchar_t** expanded) override;
  DWORD QvShellExecute(const wchar_t* url) override;
  std::unique_ptr<ScopeGuard> CreateScopeGuard() override { return std::make_unique<ScopeGuard>(); }
  void FreeExpandedUrl(wchar_t* expanded) override { CoTaskMemFree(expanded); }
  HRESULT OpenUrlInContainerHelper(bool inPlace, const wchar_t* url, const wchar_t* title, const wchar_t* optionText,
                                   DWORD hide, const LinkExtraPairs* pairs, LONG* result) override;
  DWORD GetVorpUrlExtraData(const wchar_t* link, LinkExtraData& data) override;

 private:
  CQvPersQwkHelper* helper_ = nullptr;  // not owned
};

// The link information of one call.
struct LinkInfo {
  std::wstring url;         // the link or base URL to expand
  std::wstring title;
  std::wstring options;     // the container's window option name
  std::wstring szFullUrl;   // the URL that is opened
  int32_t encryptParams = 0;  // 1: the e-mail and the ids go out as digests
  int32_t hide = 0;
  bool refreshable = false;
  std::unique_ptr<LinkExtraPairs> pairs;  // given to the container
  int32_t destination = 0;
};

// What GetURL says: stop (the result holds the code) or open.
constexpr int kGetUrlStop = 1;
constexpr int kGetUrlOpen = 2;

// Over a pointer to a dependency (IOpenUrlDep* for tests, COpenUrlDep* in the product).
template <typename TD>
class COpenUrlBusinessLogic {
 public:
  // `networkState`: the network connection (1 connected, 0 not, -1 unknown).
  COpenUrlBusinessLogic(TD dependency, std::function<int()> networkState);

  // Opens a link (a URL or "substlink:" and a link name; may be null) with extra query text
  // (may be null or empty). *result is 0 or the code of the open. Returns 0, or the plug-in's
  // return value when a plug-in took the link and stopped it.
  LONG OpenUrlInContainer(const wchar_t* link, BSTR extraQuery, LONG* result);

  // The analytics hit "qwk_open_url" of one open operation; `feature` is "OpenUrlInContainer"
  // or "OpenUrl".
  void reportOpenUrlResult(const wchar_t* originalUrl, LONG destination, const std::wstring& finalUrl,
                           LONG resultCode, const wchar_t* feature);

  void setConnectionState(int state) { connectionState_ = state; }
  Norvel::Analytics::v1::CTrack& track() { return track_; }

  // The steps, open for tests.
  int GetURL(const wchar_t* link, const std::wstring& extraQuery, LinkInfo& info, LONG& result);
  void getLinkInfoFromRegistry(const std::wstring& linkName, LinkInfo& info);
  DWORD getFullUrl(const std::wstring& url, int32_t encryptParams, bool openInBrowser, std::wstring& fullUrl);
  void AppendSessionId(std::wstring& fullUrl, const std::wstring& extraQuery);
  void AppendSegmentInfo(std::wstring& fullUrl, const std::wstring& extraQuery);
  void AppendCohortId(std::wstring& fullUrl, const std::wstring& extraQuery);
  // The plug-in's path when one is configured for the link (published either way).
  std::optional<std::wstring> IsUrlHandlerSuppressed(const wchar_t* link);
  // Calls the plug-in's "UrlHandler": its return value, or E_FAIL with *result the trust
  // check's code, the load's last error or 6 (no entry point).
  HRESULT CallUrlhandler(const std::wstring& path, const wchar_t* link, BSTR extraQuery, uint8_t& continueFlag,
                         LONG& result);

 private:
  int connectionState_ = -1;
  TD dependency_;
  Norvel::Analytics::v1::CTrack track_;
  std::function<int()> networkState_;
};

// The final URL as reported: the "email=" parameter of its query removed.
std::wstring removeEmailParameter(const std::wstring& url);

// The report name of a destination (-1, the plug-in's, is "unknown").
const wchar_t* destinationName(LONG destination);

extern template class COpenUrlBusinessLogic<IOpenUrlDep*>;
extern template class COpenUrlBusinessLogic<COpenUrlDep*>;

}  // namespace NShimLayer
