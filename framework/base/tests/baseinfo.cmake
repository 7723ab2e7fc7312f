# OS and file-version information, file and path utilities, macro replacement, socket
# wrapper, application-information store and registry overlay.

# Libraries the tests load: one with the build's version resource, one whose resource has
# no translation table.
add_library(baseinfo_probe SHARED ${CMAKE_CURRENT_LIST_DIR}/baseinfo_probe.cpp)
set_target_properties(baseinfo_probe PROPERTIES PREFIX "")
norvel_target_defaults(baseinfo_probe)
norvel_binary(baseinfo_probe DESCRIPTION "Base information probe")

add_library(baseinfo_notrans SHARED ${CMAKE_CURRENT_LIST_DIR}/baseinfo_probe.cpp
            ${CMAKE_CURRENT_LIST_DIR}/baseinfo_notrans.rc)
set_target_properties(baseinfo_notrans PROPERTIES PREFIX "")
norvel_target_defaults(baseinfo_notrans)
norvel_sign(baseinfo_notrans)

norvel_test(baseinfo_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_utils_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/os_info_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/file_version_info_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/common_replacements_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/win_sock2_api_test.cpp
  LIBS norvel_framework
  DEPENDS baseinfo_probe baseinfo_notrans)

norvel_test(baseinfo_registry_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_info_reg_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/partner_customization_test.cpp
  LIBS norvel_framework
  NOMAIN)
# Its cases hold the suite's machine-wide application-list mutex for seconds: the programs that
# read the application list in time-limited steps take the same lock.
set_tests_properties(baseinfo_registry_tests PROPERTIES RESOURCE_LOCK norvel_app_list_mutex)
