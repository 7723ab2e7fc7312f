# Settings-manager client and analytics tracker.
norvel_test(analytics_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/analytics_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/log_capture.h
  LIBS norvel_framework)
