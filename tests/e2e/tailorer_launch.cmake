# Tailorer.dll's launcher in our host, one table of cases: the programs it starts are the stub
# program under their names. The cases set the same machine-wide values as Tailorer's own table
# (and the product agent's class and the page type's program), so they run one at a time with it;
# the network is connected through a listener on 127.0.0.2:80 (CI runs as root).
norvel_test(host_tailorer_launch_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_tailorer_launch_test.cpp
  LIBS e2e_harness
  DEPENDS modhost signalmesh Tailorer qvutil stub_program probe_cpl)
set_tests_properties(host_tailorer_launch_tests PROPERTIES TIMEOUT 400 RESOURCE_LOCK
  "culture_lookup_registry;norvel_trust_machine;norvel_logging_mechanism;norvel_programdata_logs;loopback_127_0_0_2")
