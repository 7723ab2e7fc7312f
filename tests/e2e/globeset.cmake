# GlobeSet.dll in our host with its settings manager, one table of cases. The rows share the
# suite's keys, the utility library's registration and the configuration file and mutex of the
# prefix with other programs, so they run one at a time with them.
norvel_test(host_globeset_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_globeset_test.cpp
  LIBS e2e_harness personalization_xml
  DEPENDS modhost signalmesh GlobeSet qvutil qvlwapi resourcelib_product)
set_tests_properties(host_globeset_tests PROPERTIES
  RESOURCE_LOCK "culture_lookup_registry;norvel_trust_machine;qvconfig_file")
add_test(NAME globeset_exports
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check-exports.sh x86_64-w64-mingw32-objdump $<TARGET_FILE:GlobeSet>)
target_include_directories(host_globeset_tests PRIVATE ${CMAKE_SOURCE_DIR}/modules/personalization/status/tests)
