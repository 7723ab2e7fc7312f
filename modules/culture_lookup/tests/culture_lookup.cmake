norvel_test(culture_lookup_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/request_and_payload_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/culture_registry_test.cpp
  LIBS culture_lookup_logic norvel_framework)
target_include_directories(culture_lookup_tests PRIVATE ${CMAKE_SOURCE_DIR}/framework/base/tests)
