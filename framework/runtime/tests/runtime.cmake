norvel_test(runtime_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fake_host_bus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/message_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/message_recycler_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bus_client_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/base_module_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/json_formatter_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/json2cpp_maps_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/json2cpp_utils_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/module_threads_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/work_queue_test.cpp
  LIBS norvel_framework)

# Links the entry layer, so it supplies the deliverable's factory pair itself.
norvel_test(runtime_entry_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fake_host_bus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/module_entry_test.cpp
  LIBS norvel_framework)
