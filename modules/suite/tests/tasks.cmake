# The scheduler's task record, in an HKLM sandbox, and the schedule arithmetic.
norvel_test(suite_tasks_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qv_task_test.cpp ${CMAKE_CURRENT_LIST_DIR}/launch_schedule_test.cpp
  LIBS suite_tasks norvel_framework)
