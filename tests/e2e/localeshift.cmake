# LocaleShift.dll in our host against the suite's stand-ins in the test prefix (account manager,
# analytics server, the updater utility as the signed stub program), one table of cases. The
# rows set the culture keys of the prefix that the culture look-up's and the enrollment's rows
# use too, the trust-checked stand-ins and the machine's logging mechanism (the file logger), so
# they run one at a time in a prefix of their own.
norvel_test(host_localeshift_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_localeshift_test.cpp
  LIBS e2e_harness
  DEPENDS modhost signalmesh LocaleShift CloudEnlist QvSuiteComStandIn QvAnalyticsStandIn stub_program qvutil
  OWN_PREFIX)
