# The XML document wrapper over the platform's MSXML, and its prolog check.
norvel_test(suite_xml_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qv_xml_base_test.cpp ${CMAKE_CURRENT_LIST_DIR}/qv_xml_utl_test.cpp
  LIBS suite_xml norvel_framework)
norvel_test(suite_xml_check_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/xml_prolog_check_test.cpp
  LIBS suite_xml_check norvel_framework)
