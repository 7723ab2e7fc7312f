# PlanEvents.dll in our host, one table of cases. The rows set the suite's machine-wide keys
# (product and updater folders, the utility library's folder, the account manager's data) and
# the logging mechanism (and one places the resource-localisation library at its default place),
# so they run one at a time, dealt out to two programs side by side, each in a prefix of its own.
norvel_test(host_planevents_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_planevents_test.cpp
  LIBS e2e_harness
  DEPENDS modhost signalmesh PlanEvents CloudEnlist LocaleShift QvAnalyticsStandIn qvutil qvutil_nocreate stub_program
    QvSuiteComStandIn QvSuiteComStranger qvpltalt qvlwapi resourcelib_product resourcelib_product_no18014 qvrtmui_full
    QvUiCfgStandIn
  SHARDS 2)
