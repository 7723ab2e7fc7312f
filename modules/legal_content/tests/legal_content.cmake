# Unit tests of the legal-content module. legal_content_tests works in an HKLM sandbox and
# folders of its own; legal_content_machine_tests creates the product helper registered in the
# test prefix (the machine's registry) and checks its signature against the machine's stores.
set(_legal_tests ${CMAKE_CURRENT_LIST_DIR})

norvel_test(legal_content_tests
  SOURCES
    ${_legal_tests}/thread_pool_test.cpp
    ${_legal_tests}/json_parser_test.cpp
    ${_legal_tests}/file_log_test.cpp
    ${_legal_tests}/dsa_test.cpp
    ${_legal_tests}/legal_content_svc_test.cpp
  LIBS legal_content_logic)
# The default-app checks read the application list under the suite's machine-wide mutex, which
# the application-list tests hold for seconds.
set_tests_properties(legal_content_tests PROPERTIES RESOURCE_LOCK norvel_app_list_mutex)

norvel_test(legal_content_machine_tests
  SOURCES ${_legal_tests}/machine_test.cpp
  LIBS legal_content_logic
  DEPENDS QvSuiteComStandIn)
# The product helper's records live under the machine's "SOFTWARE\Quorva\QWK", which the
# launcher's tests and tables take away and put back while they run.
set_tests_properties(legal_content_machine_tests PROPERTIES RESOURCE_LOCK "culture_lookup_registry;norvel_trust_machine")

# The legal-content POST against the test back end (a server of its own, started by
# run-with-server). One program, its tests in order: the first sees WinHTTP not chosen yet.
norvel_test(legal_content_http_tests
  SOURCES ${_legal_tests}/legal_content_http_test.cpp
          ${CMAKE_SOURCE_DIR}/framework/services/tests/http_test_server.cpp
  LIBS legal_content_logic
  LAUNCHER ${CMAKE_SOURCE_DIR}/testbed/httpserver/run-with-server)
target_include_directories(legal_content_http_tests PRIVATE ${CMAKE_SOURCE_DIR}/framework/services/tests)
