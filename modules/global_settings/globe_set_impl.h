// The global settings module: the product's general settings, in five drawers, mirrored in the
// settings-manager property "QWK.GenSettings"; a new value of the property is written back to
// the drawers' stores and information alerts whose setting changed are announced; the
// information alerts can be set and asked for on the bus.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/base_module.h"
#include "services/settings_manager.h"
#include "setting_readers.h"

namespace Norvel {

extern const wchar_t kGenSettingsProperty[];  // "QWK.GenSettings"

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
  // (with their values from before the change). True.
  bool updateSetState(const std::wstring& value);

  uint32_t onInfoAlertsSet(const std::shared_ptr<Message>& message);
  uint32_t onInfoAlertsRefresh(const std::shared_ptr<Message>& message);
  uint32_t onScheduledTasksRefresh(const std::shared_ptr<Message>& message);
  uint32_t onProductInfoRequest(const std::shared_ptr<Message>& message);
  uint32_t onComponentInfoRequest(const std::shared_ptr<Message>& message);
  uint32_t onPDSettingsChanged(const std::shared_ptr<Message>& message);
  uint32_t requestPDSettings(const std::shared_ptr<Message>& message);

 private:
  std::shared_ptr<SettingsManager> settingsManager() const;
  bool publishNew(const std::wstring& topic, const std::wstring& payload);

  std::vector<std::shared_ptr<QvGsSettingReader>> readers_;
  std::vector<std::wstring> subscribed_;
  bool propertyWatched_ = false;
};

}  // namespace Norvel
