# Tailorer.dll in our host: one table of cases, one of the installed features and the
# protection status, and one of the downloads, compatibility and system checks. The cases set the
# suite's machine-wide values (the product and utility library folders, the packages, the
# application list, the account manager's product key, the protection providers and their
# stand-ins' scripts, the update manager's folder), write the security status record of the user
# and switch the machine's logging mechanism to the file logger, so they run one at a time with
# the other programs that do; their listeners on 127.0.0.2 likewise.
norvel_test(host_tailorer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_tailorer_test.cpp
  LIBS e2e_harness personalization_status
  DEPENDS modhost signalmesh Tailorer qvutil qvutil_noadmin resourcelib_product suite_libs QvSuiteComStandIn stub_program
          prot_provider_library prot_provider_library-stranger prot_shim_server prot_shim_server-stranger
          hold_provider_mutex QvUpdateAgentStandIn QvSurrogateStandIn QvUpdaterPS QvCatUpdateStandIn
          QvDwnldMgrStandIn QvCatUpdateStandIn_stranger QvDwnldMgrStandIn_stranger)
set_tests_properties(host_tailorer_tests PROPERTIES TIMEOUT 900 RESOURCE_LOCK
  "culture_lookup_registry;norvel_trust_machine;norvel_logging_mechanism;norvel_programdata_logs;protection_status_record;protection_providers;status_message_files;loopback_127_0_0_2")
