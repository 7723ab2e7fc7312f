# The security-center interaction module's unit tests: the COM stand-in and the change library
# are loaded by path, their control values and the registration mask live in an HKLM sandbox.
norvel_test(security_center_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/stand_in_com.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsc_status_api_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/remediation_program_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsc_security_provider_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsc_requests_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsc_retail_mode_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsc_policy_cacher_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wsc_liaison_test.cpp
  LIBS security_center_logic settingsmgr_service wsc_stand_in
  DEPENDS WscStandIn wscapi_stand_in stub_program)
target_include_directories(security_center_tests PRIVATE ${CMAKE_SOURCE_DIR}/framework/services/tests)

# Built into a folder of its own, where no bus library is found.
norvel_test(security_center_nobus_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wsc_nobus_test.cpp
  LIBS security_center_logic)
set_target_properties(security_center_nobus_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/nobus)
set_tests_properties(security_center_nobus_tests PROPERTIES WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin/nobus)
# The bus-binding tests point HKLM "SOFTWARE\QUORVA\HOSTREL" at a folder with the bus library
# while they run: never beside them.
set_property(TEST security_center_nobus_tests APPEND PROPERTY RESOURCE_LOCK norvel_trust_machine)
