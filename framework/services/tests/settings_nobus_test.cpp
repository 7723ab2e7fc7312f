// Runs from a folder without the host's bus library: the settings-manager client cannot bind
// the bus, and the container still gets both registrations, empty.
#include <windows.h>

#include <gtest/gtest.h>

#include "norvel_test/log_capture.h"
#include "runtime/framework_constants.h"
#include "runtime/ioc_container.h"
#include "services/settings_manager_client.h"

// Being registered and resolving to an object are separate matters: both types are known to the
// container, yet resolving gives null, so users have to check the pointer.
TEST(SettingsWithoutBus, TheClientIsRegisteredEmptyUnderBothTypes) {
  NorvelTest::LogCapture log;
  Tessel::IOCContainer container;
  Norvel::registerSettingsManagerClient(container);
  EXPECT_TRUE(container.isRegistered<Norvel::SettingsManager>(Norvel::defaultRegistrationName));
  EXPECT_TRUE(container.isRegistered<Norvel::SettingsManagerClient>(Norvel::defaultRegistrationName));
  EXPECT_EQ(container.resolve<Norvel::SettingsManager>(Norvel::defaultRegistrationName), nullptr);
  EXPECT_EQ(container.resolve<Norvel::SettingsManagerClient>(Norvel::defaultRegistrationName), nullptr);

  // The checks in the loop run only for matching records; without this flag a missing record would
  // pass unnoticed.
  bool logged = false;
  for (const auto& r : log.records()) {
    if (r.function == L"Norvel::SettingsManagerClient::getInstance") {
      logged = true;
      EXPECT_EQ(r.level, 4u);
      // rfind from position 0 tests for a prefix, which leaves the exception's own text open.
      EXPECT_EQ(r.text.rfind(L"Failed to create settings manager client. Caught ModuleException - what: ", 0), 0u)
          << r.text;
    }
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(Norvel::SettingsManagerClient::getInstance(), nullptr);
}
