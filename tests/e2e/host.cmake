# The probe deliverable run in our host (modhost.exe as a child process).
norvel_test(host_probe_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_probe_test.cpp
  LIBS host_run norvel_framework
  DEPENDS modhost signalmesh probe probe_throwing probe_foreign)
