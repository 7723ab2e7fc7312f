# The end-to-end harness every deliverable's table of cases uses (host_case.h): registry
# values and files set in the prefix and put back, the stand-in server, the usual checks, the
# module's log files.
add_library(e2e_harness STATIC
  ${CMAKE_CURRENT_LIST_DIR}/harness/host_case.cpp
  ${CMAKE_CURRENT_LIST_DIR}/harness/host_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/harness/holds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/harness/module_log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/harness/prefix_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/harness/prefix_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/harness/stand_in_server.cpp)
norvel_target_defaults(e2e_harness)
target_include_directories(e2e_harness PUBLIC ${CMAKE_CURRENT_LIST_DIR}/harness)
target_link_libraries(e2e_harness PUBLIC host_run norvel_test_support norvel_framework gtest)
