norvel_test(plan_events_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/payload_readers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_removal_commands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/subscription_update_payload_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sync_result_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/alert_wrapper_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/create_process_helper_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/task_managers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cloud_texts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/change_relay_test.cpp
  LIBS plan_events_logic norvel_framework
  DEPENDS stub_program)

# The UI configuration reader through the component registered in the test prefix (created
# after the trust check of its server: the machine's certificate stores).
norvel_test(plan_events_ui_config_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qv_ui_config_test.cpp
  LIBS plan_events_logic norvel_framework
  DEPENDS QvUiCfgStandIn)
set_tests_properties(plan_events_ui_config_tests PROPERTIES RESOURCE_LOCK norvel_trust_machine)

# The sync run against the machine's registry (the trust checks need the machine's certificate
# stores): alone with the other programs that set the suite's machine-wide values.
norvel_test(plan_events_machine_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/force_sync_test.cpp
  LIBS plan_events_logic norvel_framework
  DEPENDS qvutil qvutil_nocreate stub_program)
set_tests_properties(plan_events_machine_tests PROPERTIES RESOURCE_LOCK "norvel_trust_machine;culture_lookup_registry")

# The device discovery against the components registered in the test prefix (each created after
# the trust check of its server), with the suite's machine keys it writes put back.
norvel_test(plan_events_discovery_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/discovery_machine_test.cpp
  LIBS plan_events_logic norvel_framework
  DEPENDS QvSuiteComStandIn QvSurrogateStandIn QvUpdaterPS)
set_tests_properties(plan_events_discovery_tests PROPERTIES RESOURCE_LOCK "culture_lookup_registry;norvel_trust_machine")
