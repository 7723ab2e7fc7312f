# The file logger chosen by the protected logging mechanism, seen through the probe
# deliverable in our host. The mechanism is set in the real HKLM key (a child process does
# not see a per-process sandbox), so programs that depend on it take the mechanism lock; the
# ProgramData log folder is shared with the logging unit tests.
norvel_test(host_logging_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_logging_test.cpp
  LIBS host_run norvel_framework
  DEPENDS modhost signalmesh probe)
set_tests_properties(host_logging_tests PROPERTIES RESOURCE_LOCK "norvel_logging_mechanism;norvel_programdata_logs")
