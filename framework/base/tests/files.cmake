# The framework's file doors: the atomic replace of a file and the log-file rules.
norvel_test(file_door_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_replace_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/log_files_test.cpp
  LIBS norvel_framework)
