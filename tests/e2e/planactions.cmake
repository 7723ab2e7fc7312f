# PlanActions.dll in our host, one table of cases. The rows set the suite's registry of the
# prefix (the keys the other deliverables' rows use too, and the utility library's install
# folder, which the trust tests set), the library's log folder under ProgramData and, for the
# rows that read the module's records, the machine's logging mechanism, so they run
# one at a time in a prefix of their own (where the application-list tests do not hold the
# suite's machine-wide mutex, under which the module reads the application list).
norvel_test(host_planactions_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_planactions_test.cpp
  LIBS e2e_harness
  DEPENDS modhost signalmesh PlanActions stub_program qvutil QvAnalyticsStandIn QvSuiteComStandIn
  OWN_PREFIX)
