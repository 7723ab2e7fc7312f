norvel_test(runtime_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fake_host_bus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/message_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bus_client_test.cpp
  LIBS norvel_framework)
