# Logging: both process loggers, logger selection, the core-library report channel, INI files.
norvel_test(logging_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/etw_logging_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/file_logging_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ini_reader_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/log_builder_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/logging_test_support.cpp
  LIBS norvel_framework)
# The front end's logger is made once per process: each case runs in a child process.
norvel_test(logging_frontend_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/logging_frontend_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/logging_test_support.cpp
  LIBS norvel_framework)
# Both share the ProgramData log folder (under names of their own).
set_tests_properties(logging_tests logging_frontend_tests PROPERTIES RESOURCE_LOCK norvel_programdata_logs)
# One front-end case expects the event-tracing logger from the real, unset mechanism value: the
# programs that set it run in prefixes of their own.
