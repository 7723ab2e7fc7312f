norvel_test(format_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wide_format_test.cpp ${CMAKE_CURRENT_LIST_DIR}/utf8_text_test.cpp
  LIBS norvel_framework)
