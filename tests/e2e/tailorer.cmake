# Tailorer.dll in our host, two tables of cases (the second for the downloads, compatibility and
# system checks). The cases set the suite's machine-wide values (the product and utility library
# folders, the packages, the application list, the account manager's product key, the update
# manager's folder) and switch the machine's logging mechanism to the file logger, so they run
# one at a time with the other programs that do; their listeners on 127.0.0.2 likewise.
norvel_test(host_tailorer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_tailorer_test.cpp
  LIBS e2e_harness
  DEPENDS modhost signalmesh Tailorer qvutil qvutil_noadmin resourcelib_product suite_libs QvSuiteComStandIn
    QvUpdateAgentStandIn QvSurrogateStandIn QvUpdaterPS QvCatUpdateStandIn QvDwnldMgrStandIn QvCatUpdateStandIn_stranger
    QvDwnldMgrStandIn_stranger stub_program)
set_tests_properties(host_tailorer_tests PROPERTIES TIMEOUT 400 RESOURCE_LOCK
  "culture_lookup_registry;norvel_trust_machine;norvel_logging_mechanism;norvel_programdata_logs;loopback_127_0_0_2")
