# WscLiaison.dll in our host against the security center's stand-ins, one table of cases. The
# cases share the stand-ins' control values, the registration mask and the service of the
# prefix, so they run one at a time in a prefix of their own; the analytics hits go through the
# trust-checked stand-in.
norvel_test(host_wscliaison_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_wscliaison_test.cpp
  LIBS e2e_harness wsc_stand_in
  DEPENDS modhost signalmesh WscLiaison WscStandIn wscapi_stand_in wscapi_marker wscsvc stub_program
          QvAnalyticsStandIn
  OWN_PREFIX)
