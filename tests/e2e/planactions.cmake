# PlanActions.dll in our host, one table of cases. The rows set the suite's registry of the
# prefix (the keys the other deliverables' rows use too, and the utility library's install
# folder, which the trust tests set), the library's log folder under ProgramData and, for the
# rows that read the module's records, the machine's logging mechanism, so they run
# one at a time and never beside those; the module reads the application list under the
# suite's machine-wide mutex, which the application-list tests hold for seconds.
norvel_test(host_planactions_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_planactions_test.cpp
  LIBS e2e_harness
  DEPENDS modhost signalmesh PlanActions stub_program qvutil QvAnalyticsStandIn QvSuiteComStandIn)
set_tests_properties(host_planactions_tests PROPERTIES RESOURCE_LOCK
  "culture_lookup_registry;norvel_trust_machine;norvel_programdata_logs;norvel_app_list_mutex;norvel_logging_mechanism")
