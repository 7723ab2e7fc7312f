# The one masker of secrets in log records.
norvel_test(secret_mask_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/secret_mask_test.cpp
  LIBS norvel_framework)
