# Tests of the personalization module. tailorer_tests: the payloads, the package reader and
# the engine in an HKLM sandbox (with its system checks and the download manager's sink and
# refusals), the module over the bus stand-in beside the program, its parts replaced.
# tailorer_winhttp_tests: the engine's binding of the WinHTTP table (a process of its own: the
# table is process-wide). tailorer_machine_tests: the suite-library wrappers, the utility
# library's administrator test, the account manager and the update manager helper's cancel
# through the update agent in the machine's registry (their signature checks need the machine's
# certificate stores). tailorer_network_tests: network detection (process-wide state) against
# listeners on 127.0.0.2.
set(_tailorer_tests ${CMAKE_CURRENT_LIST_DIR})
set(_links_tests ${CMAKE_SOURCE_DIR}/modules/personalization/links/tests)

norvel_test(tailorer_tests
  SOURCES
    ${_tailorer_tests}/payloads_test.cpp
    ${_tailorer_tests}/packages_test.cpp
    ${_tailorer_tests}/engine_test.cpp
    ${_tailorer_tests}/module_test.cpp
    ${_tailorer_tests}/system_check_test.cpp
    ${_tailorer_tests}/dwnl_manager_test.cpp
  LIBS tailorer_logic
  DEPENDS signalmesh resourcelib_product)
target_include_directories(tailorer_tests PRIVATE ${_links_tests} ${CMAKE_SOURCE_DIR}/testbed/signalmesh)
# A listener on 127.0.0.2:80 (the system checks).
set_tests_properties(tailorer_tests PROPERTIES RESOURCE_LOCK "loopback_127_0_0_2")

norvel_test(tailorer_winhttp_tests
  SOURCES ${_tailorer_tests}/winhttp_table_test.cpp
  LIBS tailorer_logic)

norvel_test(tailorer_machine_tests
  SOURCES ${_tailorer_tests}/suite_api_test.cpp
  LIBS tailorer_logic
  DEPENDS suite_libs qvutil qvutil_noadmin QvSuiteComStandIn QvUpdateAgentStandIn)
target_include_directories(tailorer_machine_tests PRIVATE ${CMAKE_SOURCE_DIR}/testbed/suitelibs)
set_tests_properties(tailorer_machine_tests PROPERTIES RESOURCE_LOCK "culture_lookup_registry;norvel_trust_machine")

norvel_test(tailorer_network_tests
  SOURCES ${_tailorer_tests}/network_detection_test.cpp
  LIBS personalization_network)
# Listeners on 127.0.0.2:80 and :8080 (CI runs as root).
set_tests_properties(tailorer_network_tests PROPERTIES RESOURCE_LOCK "loopback_127_0_0_2")
