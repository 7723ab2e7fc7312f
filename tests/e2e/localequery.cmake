# LocaleQuery.dll in our host against the look-up service stand-in, one table of cases. The
# cases share the culture keys of the prefix, so they run one at a time; the public-API
# credentials they write are the machine-wide values the utility library's request tests
# write too. Its rows go to two programs side by side, each in a prefix of its own.
norvel_test(host_localequery_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_localequery_test.cpp
  LIBS e2e_harness
  DEPENDS modhost signalmesh LocaleQuery QvAnalyticsStandIn QvSuiteComStranger
  SHARDS 2)
