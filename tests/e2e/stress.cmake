# Many threads through one host, in-process (about 30 seconds).
norvel_test(bus_stress_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bus_stress_test.cpp
  LIBS norvel_framework
  DEPENDS signalmesh probe
  TIMEOUT 240)
target_include_directories(bus_stress_tests PRIVATE ${CMAKE_SOURCE_DIR}/testbed/signalmesh)
# Its deliverables' logger follows the machine's logging mechanism: the programs that switch it
# run in prefixes of their own.
