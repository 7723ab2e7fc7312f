# The suite's named events: their access list, and those another account made.
norvel_test(suite_event_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/suite_events_test.cpp
  LIBS norvel_framework)
