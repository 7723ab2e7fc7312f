# Value scrambler, registry key classes, the registry text reader, watched keys and the registry
# function library.
norvel_test(scrambler_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/value_scrambler_test.cpp
  LIBS norvel_framework)

norvel_test(registry_key_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reg_key_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/obfuscated_reg_key_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/registry_text_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/registry_test_support.cpp
  LIBS norvel_framework)

norvel_test(registry_library_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qv_registry_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/registry_test_support.cpp
  LIBS norvel_framework)

norvel_test(registry_watch_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/monitored_reg_key_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/registry_test_support.cpp
  LIBS norvel_framework)
