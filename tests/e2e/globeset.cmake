# GlobeSet.dll in our host with its settings manager, one table of cases. The rows set the
# suite's keys, the utility library's registration and the configuration file of the prefix,
# hold its application-list mutex (and, for the rows that read the module's own records, set the
# logging switch and the log folders), so they run one at a time in a prefix of their own; the
# rows are dealt out to two programs side by side, each with its own prefix (the rows of many
# requests take a minute or more each).
norvel_test(host_globeset_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_globeset_test.cpp
  LIBS e2e_harness suite_xml
  DEPENDS modhost signalmesh GlobeSet qvutil qvlwapi resourcelib_product QvSuiteComStandIn protreg
  OWN_PREFIX
  TIMEOUT 600
  SHARDS 2)
add_test(NAME globeset_exports
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check-exports.sh x86_64-w64-mingw32-objdump $<TARGET_FILE:GlobeSet>)
