# Tailorer.dll in our host: one table of cases, one of the installed features and the
# protection status, and one of the downloads, compatibility and system checks. The cases set the
# suite's machine-wide values (the product and utility library folders, the packages, the
# application list, the account manager's product key, the protection providers and their
# stand-ins' scripts, the update manager's folder), write the security status record of the user
# and switch the machine's logging mechanism to the file logger, so they run one at a time in a
# prefix of their own: the downloads' rows in one program, the others dealt out to three, side by
# side, each with its own prefix. The downloads' listeners on 127.0.0.2 are the host's, so that
# program runs one at a time with the other programs that listen there.
norvel_test(host_tailorer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_tailorer_test.cpp
  LIBS e2e_harness personalization_status
  DEPENDS modhost signalmesh Tailorer qvutil qvutil_noadmin resourcelib_product resourcelib_product_marking resourcelib_partner_marking
          resourcelib_skinmold_marking probe_cpl suite_libs QvSuiteComStandIn stub_program
          prot_provider_library prot_provider_library-stranger prot_shim_server prot_shim_server-stranger
          hold_provider_mutex QvUpdateAgentStandIn QvSurrogateStandIn QvUpdaterPS QvCatUpdateStandIn
          QvDwnldMgrStandIn QvCatUpdateStandIn_stranger QvDwnldMgrStandIn_stranger
  TIMEOUT 900
  PARTS downloads "Cases/TailorerDownloads.*"
  SHARDS 3)
set_tests_properties(host_tailorer_tests_downloads PROPERTIES RESOURCE_LOCK loopback_127_0_0_2)
