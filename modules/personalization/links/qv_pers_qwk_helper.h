// The UI and link launcher of the personalization module: opens links, help pages, internal
// pages of the product's user interface and applications. The module holds the one that
// createPersQwkHelper gives; tests give it one of their own.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "links/launch_api.h"
#include "runtime/program_starter.h"

class IQvPersQwkHelper {
 public:
  virtual ~IQvPersQwkHelper() = default;
  // S_OK in every case; what the opening gives goes to *result.
  virtual HRESULT OpenUrl(BSTR url, LONG destination, LONG windowOption, BSTR extra, LONG* result) = 0;
  // The help page of a topic in the help area of an app code; of the help kinds only 0xFFFF has a
  // meaning (fall back to the online help). E_INVALIDARG for a missing out place.
  virtual HRESULT OpenHelp(const wchar_t* appCode, const wchar_t* helpTopicId, WORD helpKind, LONG* result) = 0;
  // An internal page of the product's user interface.
  virtual HRESULT OpenInternal(BSTR link) = 0;
  // Starts an application; E_INVALIDARG for a missing out place.
  virtual HRESULT OpenApp(BSTR link, LONG* result) = 0;
  // Opens the link through the open-URL business logic.
  virtual LONG OpenUrlViaLogic(BSTR link, BSTR extra, LONG* result) = 0;
};

// Extra (name, value) pairs of a link's extra data, passed to the UI container as parameters;
// names are unique as read, their order carries no meaning.
using LinkExtraPairs = std::vector<std::pair<std::wstring, std::wstring>>;

// What the extra data of a link says (its key "Links\<name>_ExtraData" of the links settings).
struct LinkExtraData {
  std::wstring title;
  std::wstring optionJson;
  DWORD openInPlace = 0;  // 0 not in the container, 1 in place, 2 in a new window
  std::wstring altUrl;
  DWORD overrideIpt = 0;
  DWORD textParams = 0;
  DWORD hide = 0;
  bool hasPairs = false;  // the pairs come into being with the first one read
  LinkExtraPairs pairs;
};

// The launcher. Its constructor pins the deliverable that holds it in the process: once a
// launcher exists, the library is never unloaded.
class CQvPersQwkHelper : public IQvPersQwkHelper {
 public:
  // The state of the network connection: 1 connected, 0 not, -1 unknown.
  using NetworkState = std::function<int()>;

  // Empty `api` and `starter` take the real ones: every program starts through the starter.
  explicit CQvPersQwkHelper(NetworkState networkState,
                            std::shared_ptr<Norvel::LaunchAPI> api = std::shared_ptr<Norvel::LaunchAPI>(),
                            std::shared_ptr<Norvel::ProgramStarter> starter = std::shared_ptr<Norvel::ProgramStarter>());

  // Destinations: 0 the browser (the link expanded, with the query parameters and the extra
  // text), 1 the UI container in place, 2 (and any other) in a new window, 3 the browser with
  // the link unchanged, 4 the UI host's page (2 when the UI host is not enabled). Window
  // options: 0 "gwfwOptions_NoWait", 2 "gwfwOptions_Wait", 3 "gwfwOptions_WaitNoTitle", others
  // "gwfwOptions_NoWaitNoTitle". Every call is reported once ("qwk_open_url").
  HRESULT OpenUrl(BSTR url, LONG destination, LONG windowOption, BSTR extra, LONG* result) override;
  HRESULT OpenHelp(const wchar_t* appCode, const wchar_t* helpTopicId, WORD helpKind, LONG* result) override;
  HRESULT OpenInternal(BSTR link) override;
  HRESULT OpenApp(BSTR link, LONG* result) override;
  // The open-URL business logic (links/open_url_business_logic.h) over this launcher.
  LONG OpenUrlViaLogic(BSTR link, BSTR extra, LONG* result) override;

  // --- the UI container and the extra data of links ---

  // The extra data of a link (a link name, with or without "substlink:"): 0; 87 no link; 232 an
  // external link ("extURL::"); 2 the link or its extra data is not in the settings. Without
  // "OpenInplace" in the extra data the answer is 0 and `data` stays as it was. A link is known by
  // its value in "Links", of any kind.
  DWORD GetVorpUrlExtraData(const wchar_t* link, LinkExtraData& data);
  // Starts the UI container "QvUICnt.exe" of the platform folder for the URL: 0 with result 0;
  // else E_FAIL with result 1631 (no command line, or the container did not start), 5 (the
  // container failed its trust check) or 87 (a URL the command-line screen refuses: a blank, a
  // control, quote or format character).
  HRESULT OpenUrlInContainerHelper(bool inPlace, const wchar_t* url, const wchar_t* title, const wchar_t* optionText,
                                   DWORD hide, const LinkExtraPairs* pairs, LONG* result);
  // The shell calls of this launcher, and the starter of every program it starts.
  Norvel::LaunchAPI& launchApi() { return *api_; }
  Norvel::ProgramStarter& starter() { return *starter_; }

  // The container's program and its arguments, each one argument whatever it holds: the
  // switches, "/param:optionJson=" and the option text, "/param:url=" and the URL, then a
  // "/param:<name>=<value>" for each pair but the container's own. True when there is a program.
  bool GetCmdlineForLaunch(bool inPlace, const std::wstring& url, const std::wstring& optionText, DWORD hide,
                           const LinkExtraPairs* pairs, std::wstring& program, std::vector<std::wstring>& arguments);

 private:
  // Starts a program named by a command line, or the page host with a page body: 0 or a
  // Win32-style code.
  DWORD _OpenProcess(const wchar_t* commandLine, const wchar_t* body);
  // The container (or, failing it, nothing) for a help URL with its extra data; true when the
  // container opened it.
  bool openHelpInContainer(const std::wstring& url, const LinkExtraData& extra);

  NetworkState networkState_;
  std::shared_ptr<Norvel::LaunchAPI> api_;
  std::shared_ptr<Norvel::ProgramStarter> starter_;
};

// The launcher the personalization module uses, asking `networkState` about the network.
std::shared_ptr<IQvPersQwkHelper> createPersQwkHelper(CQvPersQwkHelper::NetworkState networkState);
