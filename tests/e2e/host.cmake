# The probe deliverable run in our host (modhost.exe as a child process).
norvel_test(host_probe_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_probe_test.cpp
  LIBS e2e_harness
  DEPENDS modhost signalmesh probe probe_throwing probe_foreign)
# Its deliverables' logger follows the machine's logging mechanism: the programs that switch it
# run in prefixes of their own.
