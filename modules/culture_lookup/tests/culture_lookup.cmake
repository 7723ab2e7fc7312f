norvel_test(culture_lookup_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/request_and_payload_test.cpp
  LIBS culture_lookup_logic norvel_framework)
