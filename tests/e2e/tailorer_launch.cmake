# Tailorer.dll's launcher in our host, one table of cases: the programs it starts are the stub
# program under their names. The cases set the same machine-wide values as Tailorer's own table
# (and the product agent's class and the page type's program), so they run one at a time in a
# prefix of their own; the network is connected through a listener on 127.0.0.2:80 (CI runs as
# root), which is the host's.
# tailorer_launch_rig: the installed product, its programs and the requests that the launcher's
# tables share (tailorer/launch_rig.h).
add_library(tailorer_launch_rig STATIC ${CMAKE_CURRENT_LIST_DIR}/tailorer/launch_rig.cpp)
norvel_target_defaults(tailorer_launch_rig)
target_include_directories(tailorer_launch_rig PUBLIC ${CMAKE_CURRENT_LIST_DIR}/tailorer)
target_link_libraries(tailorer_launch_rig PUBLIC e2e_harness)

norvel_test(host_tailorer_launch_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_tailorer_launch_test.cpp
  LIBS tailorer_launch_rig
  DEPENDS modhost signalmesh Tailorer qvutil stub_program probe_cpl
  TIMEOUT 400
  OWN_PREFIX
  LOCKS loopback_127_0_0_2)

# Tailorer's web links and the open-URL business logic: the rig's programs, the suite's COM
# stand-ins (account manager, cloud client and its cache), the utility library's machine ids,
# the URL-handler plug-in and the legal-content module as a participant of the host.
norvel_test(host_tailorer_openurl_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_tailorer_openurl_test.cpp
  LIBS tailorer_launch_rig
  DEPENDS modhost signalmesh Tailorer qvutil stub_program suite_libs QvSuiteComStandIn QvAnalyticsStandIn
  TIMEOUT 400
  OWN_PREFIX
  LOCKS loopback_127_0_0_2)
