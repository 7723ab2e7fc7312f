# The settings-manager client and the analytics tracker of the probe, in our host with its
# settings manager and the analytics stand-in.
norvel_test(host_settings_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_settings_test.cpp
  LIBS host_run norvel_framework
  DEPENDS modhost signalmesh probe QvAnalyticsStandIn QvAnalyticsUntrusted)
# Its deliverables' logger follows the machine's logging mechanism: the programs that switch it
# run in prefixes of their own.
