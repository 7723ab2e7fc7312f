/*
 * Decides where a link opens and with which URL, opens it and reports the outcome.
 * OpenUrlInContainer offers the link to a configured plug-in first; unless that stops it, GetURL
 * fills a LinkInfo from the cloud policy or the registry and builds the full URL, and the
 * destination number in it selects the launcher. A result code travels by reference through these
 * steps and ends in the analytics report. The tracker is shared state: a session id found in the
 * URL or the extra query is stored in it before the final report is made.
 */
#include "links/open_url_business_logic.h"

#include <shlwapi.h>

#include <cwchar>

#include "base/unique_handle.h"
#include "links/account_email.h"
#include "links/cloud_link_info.h"
#include "links/core_ui_helper.h"
#include "links/legal_links.h"
#include "links/link_launch.h"
#include "links/links_log.h"
#include "links/links_settings.h"
#include "links/query_params.h"
#include "runtime/message.h"
#include "runtime/checked_library.h"
#include "runtime/command_line.h"
#include "runtime/message_bus_client.h"
#include "services/analytics_transport.h"
#include "services/percent_encoding.h"

namespace NShimLayer {

namespace {

constexpr wchar_t kSource[] = L"OpenUrlBusinessLogic";
constexpr wchar_t kLinkName[] = L"substlink:";
constexpr wchar_t kSender[] = L"QWK";
constexpr wchar_t kSuppressedTopic[] = L"core.openurlincontainer.urlhandlersuppressed";
constexpr wchar_t kPluginCalledTopic[] = L"core.openurlincontainer.plugincalled";
constexpr wchar_t kNotSuppressedTopic[] = L"core.openurlincontainer.urlhandlernotsuppressed";
constexpr wchar_t kFeature[] = L"OpenUrlInContainer";
constexpr wchar_t kSessionParameter[] = L"&sessionId=";
constexpr wchar_t kCohortParameter[] = L"&cohortid=";
constexpr DWORD kLinkBytes = 520;
constexpr DWORD kHandlerBytes = 4096;
// The status logged when no bus client or no message could be made, in which case publish is not
// called.
constexpr uint32_t kUnsuccessful = 0x80000002;
constexpr LONG kNoEntryPoint = 6;  // ERROR_INVALID_HANDLE
// Used only for reporting a link that a plug-in stopped; destinationName has no case for it.
constexpr LONG kPluginDestination = -1;

// A partner's URL handler: (link as given, extra query text, continue flag preset to 1, result).
using UrlHandlerFn = HRESULT(WINAPI*)(const wchar_t* link, BSTR extraQuery, uint8_t* continueFlag, LONG* result);

// Compares no more than the prefix's length, and a shorter text ends the comparison at its
// terminator, so no length check is needed.
bool startsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  return _wcsnicmp(text.c_str(), prefix, wcslen(prefix)) == 0;
}

// Publishes one notification of the logic on a bus client of its own, sender "QWK"; a failure
// is logged with `caller` and changes nothing else.
void publishNotification(const wchar_t* topic, const std::wstring& payload, const wchar_t* function,
                         const wchar_t* caller) {
  std::unique_ptr<Norvel::MessageBusClient> bus = Norvel::MessageBusClient::getInstance();
  std::shared_ptr<Norvel::Message> message = bus ? Norvel::createMessage(topic, kSender, payload) : nullptr;
  const uint32_t status = message ? bus->publish(message) : kUnsuccessful;
  if (status != 0) {
    LINKS_LOG(4, kSource, function, L"%s: Failed to publish message. MsgBus: %p, msg: %p, status: 0x%08X", caller,
              static_cast<void*>(bus.get()), static_cast<void*>(message.get()), static_cast<unsigned>(status));
  }
}

// The value of `name` (for example "clicksrc=") in `text`, up to the next "&" or the end.
std::wstring parameterValue(const std::wstring& text, size_t at, size_t nameLength) {
  // `at` is where the name starts. In "u?a=1&clicksrc=tray&b=2" it is 6, the name has 9
  // characters, so the value starts at 15, ends before the "&" at 19 and is "tray".
  const size_t start = at + nameLength;
  const size_t end = text.find(L'&', start);
  return text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

// The extra query is searched as well because GetURL joins it to the URL only after the parameters
// have been added.
bool hasParameter(const std::wstring& fullUrl, const std::wstring& extraQuery, const wchar_t* parameter) {
  return fullUrl.find(parameter) != std::wstring::npos || extraQuery.find(parameter) != std::wstring::npos;
}

// Overwrites the value of a pair that already has this name, in its place in the list, so setting
// a name again does not add a second pair.
void setPair(LinkExtraPairs& pairs, const wchar_t* name, const std::wstring& value) {
  for (auto& pair : pairs) {
    if (pair.first == name) {
      pair.second = value;
      return;
    }
  }
  pairs.emplace_back(name, value);
}

}  // namespace

const wchar_t* destinationName(LONG destination) {
  switch (destination) {
    case 0: return L"browser";
    case 1: return L"in_place";
    case 2: return L"ui_container";
    case 3: return L"browser_as_is";
    default: return L"unknown";
  }
}

// The rest of the query stays well formed. "p?email=a&x=1" loses the parameter and the "&" after
// it and becomes "p?x=1"; "p?x=1&email=a" has no following "&", so the text is cut from the one
// before and becomes "p?x=1". The search starts at the "?", so there is a character before the
// match to cut.
std::wstring removeEmailParameter(const std::wstring& url) {
  const size_t query = url.find(L'?');
  if (query == std::wstring::npos) return url;
  const size_t email = url.find(L"email=", query);
  if (email == std::wstring::npos) return url;
  std::wstring reported = url;
  const size_t next = url.find(L'&', email);
  if (next != std::wstring::npos) {
    reported.erase(email, next - email + 1);
  } else {
    reported.erase(email - 1);  // with the "?" or "&" before it
  }
  return reported;
}

// The leading "::" selects the free function; without it the method would call itself.
DWORD COpenUrlDep::QvExpandVorpUrl(const wchar_t* link, wchar_t** expanded) { return ::QvExpandVorpUrl(link, expanded); }

DWORD COpenUrlDep::QvShellExecute(const wchar_t* url) {
  // SetHelper must have supplied the launcher before this or the two forwarding methods below are
  // called, since helper_ starts as null and is used unchecked.
  return ::QvShellExecute(url, helper_->launchApi(), helper_->starter());
}

HRESULT COpenUrlDep::OpenUrlInContainerHelper(bool inPlace, const wchar_t* url, const wchar_t* title,
                                              const wchar_t* optionText, DWORD hide, const LinkExtraPairs* pairs,
                                              LONG* result) {
  return helper_->OpenUrlInContainerHelper(inPlace, url, title, optionText, hide, pairs, result);
}

DWORD COpenUrlDep::GetVorpUrlExtraData(const wchar_t* link, LinkExtraData& data) {
  return helper_->GetVorpUrlExtraData(link, data);
}

// `networkState` may be an empty function; the connection state is then -1.
template <typename TD>
COpenUrlBusinessLogic<TD>::COpenUrlBusinessLogic(TD dependency, std::function<int()> networkState)
    : dependency_(dependency), networkState_(std::move(networkState)) {}

template <typename TD>
LONG COpenUrlBusinessLogic<TD>::OpenUrlInContainer(const wchar_t* link, BSTR extraQuery, LONG* result) {
  const wchar_t* const kFunction = L"COpenUrlBusinessLogic::OpenUrlInContainer";
  LONG ignored = 0;
  LONG& outcome = result != nullptr ? *result : ignored;
  outcome = 0;
  // The length is taken from the BSTR itself, so text after an embedded NUL is kept. A null BSTR
  // becomes an empty string.
  const std::wstring extra = extraQuery != nullptr ? std::wstring(extraQuery, SysStringLen(extraQuery)) : L"";

  bool handlerConfigured = false;
  if (link != nullptr) {
    const std::optional<std::wstring> handler = IsUrlHandlerSuppressed(link);
    if (handler) {
      handlerConfigured = true;
      LINKS_LOG(3, kSource, kFunction, L"Url handler is overriden. Trying to load %s", handler->c_str());
      uint8_t continueFlag = 1;
      // A plug-in that cannot be loaded or has no entry point leaves the flag at 1, so the link
      // still opens by the normal route. Only a flag of 0 stops it; the return value alone does
      // not.
      const HRESULT returned = CallUrlhandler(*handler, link, extraQuery, continueFlag, outcome);
      if (continueFlag == 0) {
        // This report comes before the network state is queried below, so it carries
        // connectionState_ as it stood at entry, -1 unless setConnectionState changed it.
        reportOpenUrlResult(link, kPluginDestination, std::wstring(link) + extra, outcome, kFeature);
        return returned;
      }
    }
  }
  // Published when no handler is configured, and for a null link. A configured handler that failed
  // or let the link continue does not lead here.
  if (!handlerConfigured) publishNotification(kNotSuppressedTopic, L"", kFunction, L"OpenUrlInContainer");

  connectionState_ = networkState_ ? networkState_() : -1;
  LINKS_LOG(1, kSource, kFunction, L"Extra Query Params: %s", extra.c_str());
  LINKS_LOG(1, kSource, kFunction, L"Original URL is: %s", link != nullptr ? link : L"");

  LinkInfo info;
  // On a stop, `outcome` already holds the code and nothing is opened, but the report at the end
  // is still made.
  if (GetURL(link, extra, info, outcome) != kGetUrlStop) {
    const std::wstring& url = info.szFullUrl;
    if (info.destination == 0) {
      outcome = static_cast<LONG>(dependency_->QvShellExecute(url.c_str()));
      LINKS_LOG(1, kSource, kFunction, L" COpenUrlBusinessLogic<TD,TS>::OpenUrlInContainer QvShellExecute(%s) returned %u",
                url.c_str(), static_cast<unsigned>(outcome));
    } else if (info.destination == 4) {
      // The URL goes into the UI host's "/page=" switch: the screen refuses what would end it.
      const std::optional<std::wstring> page = Norvel::screenedSwitch(L"/page=", url);
      if (!page) {
        LINKS_LOG(4, kSource, kFunction, L"refused to pass %s to the UI host", url.c_str());
        // The UI host is not started when the switch is refused; this code goes to the caller and
        // into the report.
        outcome = ERROR_INVALID_PARAMETER;
      } else {
        std::vector<std::wstring> arguments = {L"/iframe", *page};
        if (info.refreshable) arguments.push_back(L"/refreshable");
        outcome = static_cast<LONG>(CoreUIHelper::Launch(arguments));
      }
    } else {
      // Destinations other than 0 and 4 come here, and the first argument is true for 1 alone. The
      // returned HRESULT is dropped: the code arrives through `outcome`.
      dependency_->OpenUrlInContainerHelper(info.destination == 1, url.c_str(), info.title.c_str(),
                                            info.options.c_str(), static_cast<DWORD>(info.hide), info.pairs.get(),
                                            &outcome);
      LINKS_LOG(1, kSource, kFunction, L" COpenUrlBusinessLogic<TD,TS>::OpenUrlInContainer called for URL(%s)",
                url.c_str());
    }
  }
  reportOpenUrlResult(link, info.destination, info.szFullUrl, outcome, kFeature);
  // The return value is 0 even if the open failed, so a caller has to look at *result.
  return 0;
}

// Works in a fixed order: find the link's information, add the container's pairs, expand the URL,
// add the missing parameters, then join the extra query. `info` is expected to be fresh, as fields
// that a path does not set keep their values.
template <typename TD>
int COpenUrlBusinessLogic<TD>::GetURL(const wchar_t* link, const std::wstring& extraQuery, LinkInfo& info,
                                      LONG& result) {
  const wchar_t* const kFunction = L"COpenUrlBusinessLogic::GetURL";
  if (link == nullptr) {
    result = ERROR_INVALID_PARAMETER;
    return kGetUrlStop;
  }
  LINKS_LOG(1, kSource, kFunction, L"OpenUrlInContainer :%s", link);
  const std::wstring linkName = link;
  if (linkName.empty()) {
    LINKS_LOG(4, kSource, kFunction, L"Empty link name.");
    result = ERROR_FILE_NOT_FOUND;
    return kGetUrlStop;
  }
  LINKS_LOG(3, kSource, kFunction, L"COpenUrlBusinessLogic<TD>::GetURL: szNewLinkName = %s, ret:%d", linkName.c_str(),
            kGetUrlOpen);
  // Clears a code left by a plug-in that failed or let the link continue, so that it is not
  // reported as the result of this open.
  result = 0;
  std::wstring source;
  bool fromCloud = false;
  if (CoreUIHelper::IsEnabled()) {
    std::wstring policyName = linkName;
    const size_t prefix = linkName.find(kLinkName);
    if (prefix != std::wstring::npos) {
      LINKS_LOG(1, kSource, kFunction, L"substlink: found");
      // The policy is looked up by the bare name: "substlink:help" becomes "help". A link without
      // the marker is looked up as it is.
      policyName = linkName.substr(prefix + wcslen(kLinkName));
    }
    std::wstring url;
    int32_t destination = 4;
    bool refreshable = false;
    if (getLinkInfoFromBackendSever(policyName, url, destination, refreshable, source)) {
      fromCloud = true;
      info.url = url;
      info.destination = destination;
      info.encryptParams = 1;
      info.refreshable = refreshable;
      // Only the container takes window options and pairs, so they are prepared for its two
      // destinations and not for the browser or the UI host.
      if (destination == 1 || destination == 2) {
        info.options = L"gwfwOptions_NoWaitNoTitle";
        info.hide = 0;
        if (!info.pairs) info.pairs = std::make_unique<LinkExtraPairs>();
        setPair(*info.pairs, L"refreshable", refreshable ? L"1" : L"0");
      }
    }
  }

  LINKS_LOG(1, kSource, kFunction, L"report GA event:ipt_open_link");
  // This hit is submitted before AppendSessionId runs, so before a session id carried by the link
  // can replace the tracker's own.
  Norvel::Analytics::v1::CEvent event = Norvel::Analytics::makeTrackerEvent(track_, L"ipt_open_link");
  event.Add(L"Event.Feature", L"In Product UI")
      .Add(L"Event.Category", L"IPT")
      .Add(L"Event.Action", L"IPT Open Link")
      .Add(L"Event.Screen", L"IPT - Home");
  if (fromCloud) {
    event.Add(L"Event.Label", L"CoreUI Policy").Add(L"AdditionalInfo", linkName);
  } else {
    // `source` may hold text from a policy lookup that returned false. It is still empty when the
    // UI host is disabled, and the label is then just the prefix.
    source = L"Win Registry - " + source;
    LINKS_LOG(1, kSource, kFunction, L"link information of %s comes from the registry", linkName.c_str());
    getLinkInfoFromRegistry(linkName, info);
    event.Add(L"Event.Label", source).Add(L"AdditionalInfo", linkName);
  }
  event.submit();

  // Pairs exist for each cloud link with these destinations, but for a registry link only if its
  // extra data has them; otherwise no e-mail is read or added.
  if ((info.destination == 1 || info.destination == 2) && info.pairs) {
    std::wstring email;
    if (readUserEmail(email)) {
      // The pairs go into the container's "/param:" switches: an e-mail the screen refuses (a
      // blank, a control, quote or format character) stays out.
      if (!Norvel::isSafeSwitchText(email)) {
        LINKS_LOG(4, kSource, kFunction,
                  L"the account e-mail is not passed to the UI container: it holds a blank, control or quote");
      } else {
        setPair(*info.pairs, L"email", email);
      }
    }
  }

  // Destination 3 takes the URL unexpanded and without the added parameters. The extra query is
  // still joined to it below.
  if (info.destination == 3) {
    info.szFullUrl = info.url;
  } else {
    const DWORD status = getFullUrl(info.url, info.encryptParams, info.destination == 0, info.szFullUrl);
    if (status != 0) {
      result = static_cast<LONG>(status);
      return kGetUrlStop;
    }
    // These three look into the extra query before it is appended, so a parameter the caller
    // supplies, such as "&cohortid=7", is not added a second time.
    AppendSessionId(info.szFullUrl, extraQuery);
    AppendSegmentInfo(info.szFullUrl, extraQuery);
    AppendCohortId(info.szFullUrl, extraQuery);
  }
  if (!extraQuery.empty()) {
    // The extra query is joined as a continuation of an existing query: "a=1" is added as "&a=1",
    // and "&a=1" is added unchanged.
    if (extraQuery[0] != L'&') {
      LINKS_LOG(3, kSource, kFunction, L"Adding in the starting '&' from = %s", extraQuery.c_str());
      info.szFullUrl += L"&";
    }
    info.szFullUrl += extraQuery;
  }
  LINKS_LOG(3, kSource, kFunction, L"szLinkInfo.szFullUrl = %s", info.szFullUrl.c_str());
  return kGetUrlOpen;
}

template <typename TD>
void COpenUrlBusinessLogic<TD>::getLinkInfoFromRegistry(const std::wstring& linkName, LinkInfo& info) {
  // The defaults describe a plain browser open of the link itself, with the e-mail and ids as
  // digests. They remain in force for whatever the lookups below do not replace.
  info.url = linkName;
  info.encryptParams = 1;
  info.hide = 0;
  info.destination = 0;
  // The two legal links, compared without regard to case, ask the legal-content module first.
  // Success keeps the browser defaults and skips the registry; failure goes on with the extra data
  // like any other link.
  if (_wcsicmp(linkName.c_str(), L"substlink:EULA") == 0 || _wcsicmp(linkName.c_str(), L"substlink:privacypolicy") == 0) {
    std::wstring legal;
    if (getLegalLinksFromEulaService(linkName, legal)) {
      info.url = legal;
      return;
    }
  }
  LinkExtraData data;
  // The current defaults are put in before the call because both fields are copied back afterwards
  // whatever the status is.
  data.openInPlace = static_cast<DWORD>(info.destination);
  data.hide = static_cast<DWORD>(info.hide);
  const DWORD status = dependency_->GetVorpUrlExtraData(linkName.c_str(), data);
  info.title = data.title;
  info.options = data.optionJson;
  info.destination = static_cast<int32_t>(data.openInPlace);
  info.hide = static_cast<int32_t>(data.hide);
  if (data.hasPairs) info.pairs = std::make_unique<LinkExtraPairs>(data.pairs);
  // Sends the link to the browser if it was bound there already, or if overrideIpt is 0 and the
  // dependency does not veto. With openInPlace 1, an overrideIpt of 0 changes the destination to
  // 0, while 1 leaves it at 1. The alternative URL and textParams count only in this branch: a
  // nonzero textParams turns encryptParams to 0. A failed lookup skips it.
  if (status == 0 && (info.destination == 0 || (data.overrideIpt == 0 && !dependency_->IsBrowserOverrideVetoed()))) {
    if (!data.altUrl.empty()) info.url = data.altUrl;
    info.destination = 0;
    info.encryptParams = data.textParams == 0 ? 1 : 0;
  }
}

// `fullUrl` is written only after the expansion succeeded; on failure the expansion's code is
// returned and GetURL stops with it.
template <typename TD>
DWORD COpenUrlBusinessLogic<TD>::getFullUrl(const std::wstring& url, int32_t encryptParams, bool openInBrowser,
                                            std::wstring& fullUrl) {
  wchar_t* expanded = nullptr;
  const DWORD status = dependency_->QvExpandVorpUrl(url.c_str(), &expanded);
  if (status != 0) {
    // The expansion belongs to this method even on an error, so it is released on both paths.
    if (expanded != nullptr) dependency_->FreeExpandedUrl(expanded);
    LINKS_LOG(4, kSource, L"COpenUrlBusinessLogic::getFullUrl",
              L"COpenUrlBusinessLogic<TD,TS>::getFullUrl - Error occured (%u) while expanding URL %s",
              static_cast<unsigned>(status), url.c_str());
    return status;
  }
  // The text is copied before the buffer is freed. A null expansion gives an empty URL and is
  // still passed to FreeExpandedUrl, so an implementation must accept null, as CoTaskMemFree does.
  fullUrl = expanded != nullptr ? expanded : L"";
  dependency_->FreeExpandedUrl(expanded);
  // The guard is held while the parameters are added and released right after, so a dependency can
  // wrap that stretch with an object of its own.
  std::unique_ptr<ScopeGuard> scope = dependency_->CreateScopeGuard();
  // Only the e-mail and the hardware id take the digest choice; the parameters after them do not
  // depend on encryptParams.
  CQvQueryParams::AddEmailQString(fullUrl, encryptParams);
  CQvQueryParams::AddHWId(fullUrl, encryptParams);
  CQvQueryParams::AddOsCountry(fullUrl);
  CQvQueryParams::AddOsCulture(fullUrl);
  CQvQueryParams::AddRtMuiLcid(fullUrl);
  CQvQueryParams::AddNVBDeviceID(fullUrl);
  CQvQueryParams::AddSegmentParams(fullUrl);
  CQvQueryParams::AddCdi(fullUrl);
  // Added for each destination that is expanded here except the browser.
  if (!openInBrowser) fullUrl += L"&shell=forced";
  scope.reset();
  return 0;
}

// Keeps the URL and the tracker on one session. If neither text has the parameter, the tracker's
// id is added to the URL; otherwise the URL stays unchanged and the tracker takes over the value
// found.
template <typename TD>
void COpenUrlBusinessLogic<TD>::AppendSessionId(std::wstring& fullUrl, const std::wstring& extraQuery) {
  const wchar_t* const kFunction = L"COpenUrlBusinessLogic::AppendSessionId";
  const size_t inUrl = fullUrl.find(kSessionParameter);
  const size_t inExtra = extraQuery.find(kSessionParameter);
  if (inUrl == std::wstring::npos && inExtra == std::wstring::npos) {
    LINKS_LOG(1, kSource, kFunction, L"Adding session parameter to the query");
    QvQueryText::appendParameter(fullUrl, L"sessionId", track_.sessionId());
    return;
  }
  LINKS_LOG(1, kSource, kFunction, L"Session parameter is present. Retrieve the value.");
  // The URL wins over the extra query if both carry the parameter. From "&sessionId=42&x=1" the
  // tracker gets "42".
  const std::wstring value = inUrl != std::wstring::npos
                                 ? parameterValue(fullUrl, inUrl, wcslen(kSessionParameter))
                                 : parameterValue(extraQuery, inExtra, wcslen(kSessionParameter));
  LINKS_LOG(1, kSource, kFunction, L"Setting session with existing value");
  track_.setSessionId(value);
}

template <typename TD>
void COpenUrlBusinessLogic<TD>::AppendSegmentInfo(std::wstring& fullUrl, const std::wstring& extraQuery) {
  const wchar_t* const kFunction = L"COpenUrlBusinessLogic::AppendSegmentInfo";
  struct Segment {
    const wchar_t* parameter;
    const wchar_t* attribute;
    const wchar_t* adding;
    const wchar_t* present;
  };
  // Each row ties a query parameter to the attribute that supplies its value. The two names can
  // differ, as "segid" and "segmentid" do, so a new row needs both.
  static const Segment kSegments[] = {
      {L"&segid=", L"segmentid", L"Adding segmentid parameter to the query", L"segmentid parameter is present."},
      {L"&segtyid=", L"segmenttypeid", L"Adding segmenttypeid parameter to the query",
       L"segmenttypeid parameter is present."},
      {L"&segmenttypeconfigid=", L"segmenttypeconfigid", L"Adding segmenttypeconfigid parameter to the query",
       L"segmenttypeconfigid parameter is present."}};
  for (const Segment& segment : kSegments) {
    // Each row is checked by itself, so a link that brings one of the parameters still gets the
    // others.
    if (hasParameter(fullUrl, extraQuery, segment.parameter)) {
      LINKS_LOG(1, kSource, kFunction, L"%s", segment.present);
      continue;
    }
    LINKS_LOG(1, kSource, kFunction, L"%s", segment.adding);
    std::wstring value;
    ReadAttributeFromSubDB(value, segment.attribute);
    // The parameter is added even when the value is empty, unlike the cohort id below. Encoding
    // keeps an "&" in the value from starting another parameter.
    fullUrl += segment.parameter + Norvel::percentEncode(value);
  }
}

template <typename TD>
void COpenUrlBusinessLogic<TD>::AppendCohortId(std::wstring& fullUrl, const std::wstring& extraQuery) {
  const wchar_t* const kFunction = L"COpenUrlBusinessLogic::AppendCohortId";
  if (hasParameter(fullUrl, extraQuery, kCohortParameter)) {
    LINKS_LOG(1, kSource, kFunction, L"cohortId parameter is present.");
    return;
  }
  const std::wstring cohort = Norvel::CGetCohortId::GetCohortId();
  // An empty cohort id leaves the URL without the parameter.
  if (cohort.empty()) {
    LINKS_LOG(1, kSource, kFunction, L"CohortId is empty");
    return;
  }
  LINKS_LOG(1, kSource, kFunction, L"Adding CohortId parameter to the query");
  fullUrl += kCohortParameter + Norvel::percentEncode(cohort);
}

// Returns a path only if the link has a value under "Links" and its own "_ExtraData" key holds a
// non-empty handler text. The suppression notice is sent just in that case; the opposite notice is
// left to OpenUrlInContainer.
template <typename TD>
std::optional<std::wstring> COpenUrlBusinessLogic<TD>::IsUrlHandlerSuppressed(const wchar_t* link) {
  const wchar_t* const kFunction = L"COpenUrlBusinessLogic::IsUrlHandlerSuppressed";
  const std::wstring text = link != nullptr ? link : L"";
  // Registry names carry no marker: "substlink:help" is looked up as "help" and its extra data
  // under "Links\help_ExtraData".
  const std::wstring name = startsWithNoCase(text, kLinkName) ? text.substr(wcslen(kLinkName)) : text;
  LinksSettings links;
  std::wstring linkTemplate;
  // The template's text is not used further; reading it tests that the link exists with a value of
  // at most 520 bytes.
  if (links.open(L"Links") != 0 || links.readAsText(name.c_str(), kLinkBytes, linkTemplate) != 0) return std::nullopt;
  LinksSettings extra;
  std::wstring handler;
  if (extra.open(L"Links\\" + name + L"_ExtraData") != 0 ||
      extra.readText(L"handler", kHandlerBytes, handler) != 0 || handler.empty()) {
    return std::nullopt;
  }
  // The path is written as JSON string content: a Windows path holds backslashes.
  std::wstring payload = L"{\"handler\": \"";
  Norvel::Analytics::escapeJsonString(handler, payload);
  payload += L"\"}";
  publishNotification(kSuppressedTopic, payload, kFunction, L"IsUrlHandlerSuppressed");
  return handler;
}

// Whether the link goes on is decided by `continueFlag`, not by the return value. It is set to 1
// first, so both failure returns let the caller continue.
template <typename TD>
HRESULT COpenUrlBusinessLogic<TD>::CallUrlhandler(const std::wstring& path, const wchar_t* link, BSTR extraQuery,
                                                  uint8_t& continueFlag, LONG& result) {
  const wchar_t* const kFunction = L"COpenUrlBusinessLogic::CallUrlhandler";
  continueFlag = 1;
  // The checked loader: a full path only, the file held while it is checked and loaded, its
  // imports from its own folder and the system folder. A refusal leaves its code (161 no full
  // path, 5 refused by the trust check) as the last error.
  Norvel::UniqueModule library(Norvel::loadCheckedLibrary(path.c_str()));
  if (!library) {
    // The last error is taken before logging, because a later call could overwrite it.
    result = static_cast<LONG>(GetLastError());
    LINKS_LOG(4, kSource, kFunction, L"failed to validate or load module of %s: %ld", path.c_str(),
              static_cast<long>(result));
    return E_FAIL;
  }
  // The export is looked up by this exact, case-sensitive name.
  const auto handler =
      reinterpret_cast<UrlHandlerFn>(reinterpret_cast<void*>(GetProcAddress(library.get(), "UrlHandler")));
  if (handler == nullptr) {
    LINKS_LOG(4, kSource, kFunction, L"%s has no UrlHandler", path.c_str());
    result = kNoEntryPoint;
    return E_FAIL;
  }
  // The plug-in gets the link with its marker and the caller's BSTR as they came, so the extra
  // query may be null.
  const HRESULT returned = handler(link, extraQuery, &continueFlag, &result);
  // Any nonzero flag counts as continue, here and in OpenUrlInContainer.
  publishNotification(kPluginCalledTopic,
                      continueFlag != 0 ? L"{\"continue\": \"true\"}" : L"{\"continue\": \"false\"}", kFunction,
                      L"CallUrlhandler");
  // The module is released here, after which `handler` must not be called.
  library.reset();
  return returned;
}

template <typename TD>
void COpenUrlBusinessLogic<TD>::reportOpenUrlResult(const wchar_t* originalUrl, LONG destination,
                                                    const std::wstring& finalUrl, LONG resultCode,
                                                    const wchar_t* feature) {
  const wchar_t* connection = L"";
  switch (connectionState_) {
    case -1: connection = L"Unknown"; break;
    case 0: connection = L"Disconnected"; break;
    case 1: connection = L"Connected"; break;
    // A state other than -1, 0 or 1 is reported as an empty text.
    default: break;
  }
  // The name is searched without a leading "&", so it is also found directly after the "?". A URL
  // without it reports the trigger "undefined".
  const size_t clickSource = finalUrl.find(L"clicksrc=");
  const std::wstring trigger =
      clickSource == std::wstring::npos ? L"undefined" : parameterValue(finalUrl, clickSource, wcslen(L"clicksrc="));
  Norvel::Analytics::v1::CEvent event = Norvel::Analytics::makeTrackerEvent(track_, L"qwk_open_url");
  event.setCategory(L"QWK");
  event.setAction(L"Opened URL");
  // Any nonzero code counts as a failure, and the code itself goes out as Hit.Result.
  event.setLabel(resultCode != 0 ? L"OpenUrlInContainerFailed" : L"OpenUrlInContainerSuccess");
  event.Add(L"Feature", feature != nullptr ? feature : L"")
      .Add(L"Trigger", trigger)
      .Add(L"Hit.Result", std::to_wstring(resultCode))
      .Add(L"Hit.Source", originalUrl != nullptr ? originalUrl : L"")
      .Add(L"Hit.Label.1", removeEmailParameter(finalUrl))
      .Add(L"Hit.Label.2", destinationName(destination))
      .Add(L"Hit.Label.3", L"started")
      .Add(L"Hit.Label.4", connection)
      .Add(L"Interactive", L"true");
  event.submit();
}

// The member definitions are in this source file, so other files can link only against the
// instantiations listed here. A new dependency type needs a line here and an extern declaration in
// the header.
template class COpenUrlBusinessLogic<IOpenUrlDep*>;
template class COpenUrlBusinessLogic<COpenUrlDep*>;

}  // namespace NShimLayer
