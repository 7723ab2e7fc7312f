# The account manager stand-in as the suite's modules reach it: the registered, signed server
# in the test prefix, made through the framework's validating class factory. Its test data
# lives under the key the culture look-up run fills and removes, hence the lock.
norvel_test(suitecom_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sub_mgr_ex_test.cpp
  LIBS norvel_framework
  DEPENDS QvSuiteComStandIn)
target_include_directories(suitecom_tests PRIVATE ${CMAKE_SOURCE_DIR}/modules)
set_tests_properties(suitecom_tests PROPERTIES RESOURCE_LOCK culture_lookup_registry)
