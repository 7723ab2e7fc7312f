# The file logger chosen by the protected logging mechanism, seen through the probe
# deliverable in our host. The mechanism is set in the real HKLM key (a child process does
# not see a per-process sandbox), and the ProgramData log folder is the one the logging unit
# tests use, so it runs in a prefix of its own.
norvel_test(host_logging_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_logging_test.cpp
  LIBS host_run norvel_framework
  DEPENDS modhost signalmesh probe
  OWN_PREFIX)
