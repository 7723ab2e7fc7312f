norvel_test(culture_lookup_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/request_and_payload_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/culture_registry_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/module_conditions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/locale_query_test.cpp
  LIBS culture_lookup_logic norvel_framework
  DEPENDS signalmesh)
# The wait-condition tests bind the bus stand-in beside the program and drive its test control.
target_include_directories(culture_lookup_tests PRIVATE ${CMAKE_SOURCE_DIR}/framework/base/tests
  ${CMAKE_SOURCE_DIR}/testbed/signalmesh)
