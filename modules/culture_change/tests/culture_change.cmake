# The culture change's own pieces under an HKLM sandbox: the culture map update, the value forms, the updater's
# command line and its refusals, the announcement's payload and the test waits.
norvel_test(culture_change_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/culture_map_update_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/updater_switch_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/culture_value_forms_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/locale_shift_test.cpp
  LIBS culture_change_logic norvel_framework)
