# The doors for starting programs and loading code: the command-line screen, the starter, the
# checked and data loaders and validated COM creation.
set(_doors_dir ${CMAKE_CURRENT_LIST_DIR})

# The dependency pair of the loader's search test, signed, in standins/trustdep.
add_library(trust_dep SHARED ${_doors_dir}/dep_pair.cpp)
set_target_properties(trust_dep PROPERTIES PREFIX "" OUTPUT_NAME trust_dep
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/standins/trustdep)
norvel_target_defaults(trust_dep)
target_link_options(trust_dep PRIVATE -static)
norvel_binary(trust_dep DESCRIPTION "Loader dependency sample")
add_library(trust_dep_user SHARED ${_doors_dir}/dep_pair.cpp)
set_target_properties(trust_dep_user PROPERTIES PREFIX "" OUTPUT_NAME trust_dep_user
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/standins/trustdep)
norvel_target_defaults(trust_dep_user)
target_compile_definitions(trust_dep_user PRIVATE TRUST_DEP_USER)
target_link_libraries(trust_dep_user PRIVATE trust_dep)
target_link_options(trust_dep_user PRIVATE -static)
norvel_binary(trust_dep_user DESCRIPTION "Loader dependency sample user")

norvel_test(command_line_tests
  SOURCES ${_doors_dir}/command_line_test.cpp
  LIBS norvel_framework)

norvel_test(doors_tests
  SOURCES ${_doors_dir}/program_starter_test.cpp ${_doors_dir}/checked_library_test.cpp
          ${_doors_dir}/validated_com_test.cpp ${_doors_dir}/kept_class_objects_test.cpp
          ${_doors_dir}/trust_test_support.cpp
  LIBS norvel_framework analytics_stand_in
  DEPENDS trust_data stub_program probe_cpl resourcelib_product trust_dep trust_dep_user QvSuiteComStandIn
          QvSuiteComStranger QvSurrogateStandIn QvUpdaterPS QvAnalyticsStandIn
  TIMEOUT 600)
# It registers classes of the machine for a while, as the trust programs do, and reads the
# resource-localisation library's default place.
set_tests_properties(doors_tests PROPERTIES RESOURCE_LOCK "norvel_trust_machine;qvrtmui_default_place")
