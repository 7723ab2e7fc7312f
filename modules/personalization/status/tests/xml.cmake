# The XML document wrapper over the platform's MSXML.
norvel_test(personalization_xml_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qv_xml_base_test.cpp
  LIBS personalization_xml norvel_framework)
