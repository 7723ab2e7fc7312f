# Unit tests of the protection status pieces. status_tests changes the security status record
# under HKCU (saved and put back), which other test programs of the protection status read.
norvel_test(status_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/product_status_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/security_status_record_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/prot_problem_helper_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/firewall_product_query_test.cpp
  LIBS personalization_status norvel_framework)
set_tests_properties(status_tests PROPERTIES RESOURCE_LOCK protection_status_record)

# On the machine's registry: provider libraries and objects (signature checks, COM classes), a
# second process holding the provider mutex, the model with the provider object and the
# lightweight library, the alerts with the account manager (it also writes the suite's key and
# the security status record): in a prefix of its own.
norvel_test(status_machine_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/provider_machine_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/model_machine_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/alerts_machine_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rotation_machine_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/update_helper_machine_test.cpp
  LIBS personalization_status norvel_framework
  DEPENDS qvutil qvutil_noadmin QvSuiteComStandIn QvUpdateAgentStandIn QvSurrogateStandIn QvUpdaterPS prot_provider_library prot_provider_library-stranger prot_shim_server prot_shim_server-stranger
          hold_provider_mutex suite_libs resourcelib_product resourcelib_partner resourcelib_skinmold
  OWN_PREFIX)
target_include_directories(status_machine_tests PRIVATE ${CMAKE_SOURCE_DIR}/testbed/protprovider
  ${CMAKE_SOURCE_DIR}/modules/personalization/links/tests)

# The category model in an HKLM sandbox with the product's resource libraries, its protection
# state over the bus library beside the program; it writes the security status record (HKCU).
norvel_test(status_model_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/model_rules_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/model_config_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/infoviz_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/boxes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/query_reads_test.cpp
  LIBS personalization_status norvel_framework
  DEPENDS signalmesh resourcelib_product resourcelib_partner resourcelib_skinmold)
target_include_directories(status_model_tests PRIVATE ${CMAKE_SOURCE_DIR}/modules/personalization/links/tests
  ${CMAKE_SOURCE_DIR}/testbed/signalmesh)
set_tests_properties(status_model_tests PROPERTIES RESOURCE_LOCK protection_status_record)

# The status message, its codes, the feature states, cloud events (in an HKLM sandbox) and channel
# records; the feature status and the security status record of the user (HKCU, put back); the
# signed stub program running as the UI container to impersonate.
norvel_test(status_message_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/metro_message_test.cpp
  LIBS personalization_status norvel_framework
  DEPENDS stub_program)
set_tests_properties(status_message_tests PROPERTIES RESOURCE_LOCK protection_status_record)
# Cloud event definitions saved through the surrogate helper's registry writer (its stand-in,
# registered in the test prefix) into the machine's registry, put back afterwards; the status
# message's tables in our host read the same definitions and the stand-in's records.
norvel_test(status_surrogate_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_event_surrogate_test.cpp
  LIBS personalization_status updater_stand_in norvel_framework
  DEPENDS QvSurrogateStandIn QvUpdaterPS)
set_tests_properties(status_surrogate_tests PROPERTIES RESOURCE_LOCK "culture_lookup_registry;status_message_files")
