# CloudEnlist.dll in our host against the suite's stand-ins, one table of cases. The rows set
# the suite's registry (the keys the culture look-up's rows use too, and the utility library's
# install folder, which the trust tests set) and switch the machine's logging mechanism to the
# file logger, so they run one at a time in a prefix of their own.
norvel_test(host_cloudenlist_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_cloudenlist_test.cpp
  LIBS e2e_harness
  DEPENDS modhost signalmesh CloudEnlist QvSuiteComStandIn QvSuiteComStranger qvutil
  OWN_PREFIX)
