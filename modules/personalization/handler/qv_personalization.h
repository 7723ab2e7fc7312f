// The personalization engine of the Tailorer deliverable: the state of the user interface's
// personalization run (current state, trade-up flag, the products that can still be added and
// the user's selection, kept across a restart of Windows), the user's rights, the restart, the
// settings check, the system checks, and the download and run of the compatibility-check tool
// (one download at a time, on a thread of its own that a reset or the engine's end stops and
// waits for). The module makes one and calls it from its single worker thread.
//
// Registry (HKLM): "SOFTWARE\Quorva\QWK\Update" "UseWinInet" (non-zero: WinINet only, else the
// WinHTTP table is bound); "SOFTWARE\Quorva\QWK\Packages" (packages_infor.h) with
// "Packages\AppCode\<code>" "NameResId" and "DescriptionResId" (DWORD string ids of the
// product's resource library); "SOFTWARE\Quorva\QWK\Personalization" "ProductSelection" and
// its volatile subkey "Volatile" (a saved selection). The account manager's product-key
// attribute "showeula" is the trade-up flag. "SOFTWARE\Quorva\QWK\Settings\Tailorer" "ToolWaitMs"
// (DWORD) shortens the wait for the compatibility tool (600000 ms).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/com_owners.h"
#include "base/unique_handle.h"
#include "links/json_parser.h"
#include "links/misc_info.h"
#include "links/qv_vorp_locale2.h"
#include "pers_system_api.h"
#include "product.h"
#include "qv_personalization_if.h"
#include "runtime/module_threads.h"
#include "runtime/stop_signal.h"
#include "suite/qv_lock.h"
#include "suite/updater_com.h"

class CQvPersonalization : public IQvPersonlization {
 public:
  // `system` replaces the system calls (null: the real ones).
  explicit CQvPersonalization(std::shared_ptr<Norvel::PersSystemAPI> system = nullptr);
  ~CQvPersonalization() override;
  CQvPersonalization(const CQvPersonalization&) = delete;
  CQvPersonalization& operator=(const CQvPersonalization&) = delete;

  static constexpr uint32_t kDefaultToolWaitMs = 600000;

  HRESULT CheckSettingsReady(std::wstring& json) override;
  HRESULT DoSystemChecks(std::wstring& json) override;
  // Enables the shutdown privilege and reboots; a reboot that failed answers error -1.
  HRESULT RestartNow(std::wstring& json) override;
  HRESULT GetCurrentState(std::wstring& json) override;
  HRESULT SetCurrentState(int32_t state) override;
  HRESULT SetSelectedProducts(const VARIANT& products) override;
  HRESULT AbortDownload(std::wstring& json) override;
  HRESULT SetEulaAccepted() override;
  // Starts the download of the compatibility-check tool; its outcome is only announced
  // ("Core.Pers.NotifyDownloadIncompatResult"). A request while a download runs is refused.
  HRESULT as_DownloadIncompats() override;
  HRESULT as_StartCompatChecks(std::wstring& json) override;
  HRESULT as_PrepareProductsList(std::wstring& json, bool& restored) override;
  HRESULT IsUserAdmin(std::wstring& json) override;

  // Used inside the engine (and by the download and check operations).
  void ResetToInitState();
  bool _CleanupSavedState();
  bool _IsUserAdmin();
  bool _ReadTradeupFlag();
  bool _ResetTradeupFlag();
  // Stops the running download (its thread publishes nothing more), waits for its thread and
  // releases its manager and events.
  void ReleaseDownloadResources();
  // 0 when the reboot was requested, else the Win32 error of the failed request.
  uint32_t RestartSystem();
  // Publishes "Core.Pers.NotifyDownloadIncompatResult" from the record (message, success, user
  // aborted, status, complete state; a record of two carries the first two).
  void NotifyDownloadIncompatResult(const VARIANT* record, size_t count);
  // The updater's agent (in-process, validated), for one request.
  HRESULT GetUpdateMgr(Norvel::ComPtr<Norvel::IQvUpdateAgent>& agent);

  // The compatibility check.
  bool BuildCompatCheckUrl(std::wstring& request) const;
  bool DoCompatibilityChecks(std::vector<std::wstring>& incompatible, std::vector<std::wstring>& affected);
  // Runs the tool through the surrogate helper and waits for its end: 0, or why not. The
  // module's stop ends the wait (ERROR_CANCELLED).
  uint32_t LaunchUninRunner(const std::wstring& toolPath, const std::wstring& commandLine);
  static uint32_t readToolWaitMs();
  // The module's stop, which the tool's wait watches.
  void setStopSignal(std::shared_ptr<Norvel::StopSignal> stop) { stop_ = std::move(stop); }
  // The stop's event (null without one), for the waits that watch it.
  HANDLE stopEvent() const { return stop_ ? stop_->event() : nullptr; }

  // The product list and the selection.
  bool _SelectProduct(const std::wstring& appCode);
  // The selection holds a product of this app code (any case).
  bool isSelected(const std::wstring& appCode) const;
  void SortProducts();
  bool _SaveProductSelection();
  bool _RestoreProductSelection();
  bool FindProductIndex(const std::wstring& appCode, int32_t& index) const;
  uint32_t _GetProductNameFromProductId(const std::wstring& appCode, std::wstring& name);
  uint32_t _GetProductDescriptionsFromProductId(const std::wstring& appCode, std::wstring& description);
  void BuildAvailableProductsJson(std::wstring& json) const;
  void BuildSelectedProductsJson(std::wstring& json) const;

  // What tests look at.
  int32_t currentState() const { return currentState_; }
  int32_t targetState() const { return targetState_; }
  bool tradeup() const { return m_bTradeup; }
  const std::vector<std::unique_ptr<CProduct>>& selection() const { return selection_; }
  const std::map<int32_t, std::wstring>& availableProducts() const { return available_; }
  const CMiscInfo& miscInfo() const { return miscInfo_; }
  std::wstring compatibilityFolder() const;
  // A download is under way (its thread has not ended).
  bool downloadRunning() const;

 private:
  struct DownloadRun;

  void appendProducts(Norvel::JSONParser& answer, const wchar_t* member, bool helpLinks) const;
  // The failure record of a download request.
  void notifyDownloadFailed();
  uint32_t _SafeDwnlThreadProc(const std::shared_ptr<DownloadRun>& run);

  std::shared_ptr<Norvel::PersSystemAPI> system_;
  CMiscInfo miscInfo_;
  int32_t currentState_ = 0;
  int32_t targetState_ = 0;
  // The current download (its events and manager) and its thread, under the download lock.
  std::shared_ptr<DownloadRun> download_;
  Norvel::LibraryThread downloadThread_;
  std::wstring compatibilityFolder_;
  std::vector<std::unique_ptr<CProduct>> selection_;
  // One entry per available product, indexed by the product index.
  std::vector<std::wstring> names_;
  std::vector<std::wstring> descriptions_;
  std::vector<std::wstring> helpLinks_;
  bool m_bTradeup = false;
  CQvLock engineLock_;
  CQvLock downloadLock_;
  std::map<int32_t, std::wstring> available_;
  CQvVORPLocale2 locale_;
  std::shared_ptr<Norvel::StopSignal> stop_;
};
