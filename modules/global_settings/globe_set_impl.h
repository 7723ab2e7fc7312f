// The global settings module: the product's general settings, in five drawers, mirrored in the
// settings-manager property "QWK.GenSettings"; a new value of the property is written back to
// the drawers' stores and information alerts whose setting changed are announced; the
// information alerts can be set and asked for on the bus, and so can the scheduled tasks (which
// are then watched and published again when they change), the product and its components; the
// product definition's UI screen list is kept in the UI's registry value.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "registry_subkey_notifier.h"
#include "runtime/base_module.h"
#include "services/settings_manager.h"
#include "setting_readers.h"

namespace Norvel {

extern const wchar_t kGenSettingsProperty[];  // "QWK.GenSettings"

// The UI's screen names for a product definition's screen list: each code of the table in
// turn, its first occurrence replaced.
std::wstring uiScreensFromProductDefinition(std::wstring text);
// Sets a REG_SZ in an existing HKLM key (never creates it); false, logged, when it cannot.
bool writeRegValue(const wchar_t* keyPath, const wchar_t* valueName, const std::wstring& text);

class GlobeSetImpl : public BaseModule {
 public:
  // The readers in drawer order (the product's five unless a test gives its own).
  explicit GlobeSetImpl(std::shared_ptr<Tessel::IOCContainer> container,
                        std::vector<std::shared_ptr<QvGsSettingReader>> readers = makeSettingReaders());
  ~GlobeSetImpl() override;

  uint32_t initialize() override;
  // The property's callbacks, the property from the drawers, the topics, then the request for
  // the product definition's UI screens. 0, or 0x80000002 without settings manager or when a
  // callback or a topic is refused.
  uint32_t start() override;
  uint32_t stop() override;
  uint32_t uninitialize() override;

  // Drawers from their stores into the property; false without settings manager.
  bool updateGsSettings();
  // A property value back into the stores, after announcing the information alerts it changes
  // (with their values from before the change). The settings manager's notification of a value
  // this module set itself (its echo, which may come after later changes were stored) changes
  // nothing. True.
  bool updateSetState(const std::wstring& value);

  uint32_t onInfoAlertsSet(const std::shared_ptr<Message>& message);
  uint32_t onInfoAlertsRefresh(const std::shared_ptr<Message>& message);
  uint32_t onScheduledTasksRefresh(const std::shared_ptr<Message>& message);
  uint32_t onProductInfoRequest(const std::shared_ptr<Message>& message);
  uint32_t onComponentInfoRequest(const std::shared_ptr<Message>& message);
  uint32_t onPDSettingsChanged(const std::shared_ptr<Message>& message);
  uint32_t requestPDSettings(const std::shared_ptr<Message>& message);

  // "QWK.Tasks.Info" for these tasks (each read up to three times while its key exists).
  void publishTasksUpdate(const std::vector<std::wstring>& names);
  // Watches the key of a readable task: its own under "SchedulerDisabled" while it is switched
  // off, else the scheduler key of all enabled tasks.
  void subscribeToChange(const std::wstring& name);
  void onTaskKeyChanged(const std::wstring& keyPath, const std::wstring& name, bool stillWatched);
  RegistrySubkeyNotifier& notifier() { return notifier_; }

 private:
  std::shared_ptr<SettingsManager> settingsManager() const;
  // The answer to `request` on `topic`, published (a refused publish is logged): 0; the map
  // form fails with 0x80000002 when it cannot be written.
  uint32_t answerWith(const std::shared_ptr<Message>& request, const wchar_t* topic, const TextMap& texts);
  uint32_t answerText(const std::shared_ptr<Message>& request, const wchar_t* topic, const std::wstring& text);
  bool publishNew(const std::wstring& topic, const std::wstring& payload);

  // Takes the value if it is one this module set and has not seen come back yet.
  bool isOwnEcho(const std::wstring& value);

  std::vector<std::shared_ptr<QvGsSettingReader>> readers_;
  std::vector<std::wstring> subscribed_;
  bool propertyWatched_ = false;
  // The values of the property this module set whose notification has not come yet, oldest
  // first (a bounded number: a value whose notification never comes goes in time).
  std::mutex ownValuesLock_;
  std::deque<std::wstring> ownValues_;
  // The utility library, bound from the start to the destruction.
  std::shared_ptr<void> utilityLibrary_;
  RegistrySubkeyNotifier notifier_;  // from construction to destruction
};

}  // namespace Norvel
