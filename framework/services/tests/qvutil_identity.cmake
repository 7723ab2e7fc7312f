# Public-API request and response file with the real utility library: the signed stand-in is
# found through the stored install folder, passes the signature check and answers the machine-id
# and application-data calls. Real HKLM (the signature check needs the machine's Root store), so
# it shares the machine-wide lock of the signature and library tests.
norvel_http_test(http_qvutil_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qvutil_identity_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/http_test_server.cpp
          ${CMAKE_SOURCE_DIR}/framework/runtime/tests/trust_test_support.cpp
  LIBS norvel_framework)
target_include_directories(http_qvutil_tests PRIVATE ${CMAKE_SOURCE_DIR}/framework/runtime/tests)
add_dependencies(http_qvutil_tests trust_data)
set_tests_properties(http_qvutil_tests PROPERTIES RESOURCE_LOCK norvel_trust_machine)
