# Unit tests of the global settings module. They work in an HKLM sandbox with the product's
# resource libraries and a configuration file of their own, and take the machine-wide
# configuration mutex; the end-to-end table that uses it too runs in a prefix of its own.
set(_gs_tests ${CMAKE_CURRENT_LIST_DIR})
norvel_test(global_settings_tests
  SOURCES
    ${_gs_tests}/gs_test_support.cpp
    ${_gs_tests}/gs_json_records_test.cpp
    ${_gs_tests}/provider_test.cpp
    ${_gs_tests}/adaptors_test.cpp
    ${_gs_tests}/readers_test.cpp
    ${_gs_tests}/module_test.cpp
    ${_gs_tests}/notifier_test.cpp
  LIBS global_settings_logic suite_xml norvel_framework
  DEPENDS resourcelib_product resourcelib_partner resourcelib_skinmold)
target_include_directories(global_settings_tests PRIVATE ${CMAKE_SOURCE_DIR}/modules/personalization/links/tests)
