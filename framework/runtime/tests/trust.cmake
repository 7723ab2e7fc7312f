# Signature check, trusted list, library loading and path search.
set(_trust_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(trust_sample SHARED ${_trust_dir}/trust_sample.cpp)
# Unsigned, so outside the folder of the signed binaries.
set_target_properties(trust_sample PROPERTIES PREFIX "" OUTPUT_NAME trust_sample
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/standins/trust_sample)
norvel_target_defaults(trust_sample)
target_link_options(trust_sample PRIVATE -static)
target_include_directories(trust_sample PRIVATE ${CMAKE_SOURCE_DIR}/framework)
norvel_binary(trust_sample DESCRIPTION "Trust test sample" NOSIGN)
# The same without GetVersionNum, signed like the suite's own libraries.
add_library(trust_nonum SHARED ${_trust_dir}/trust_sample.cpp)
set_target_properties(trust_nonum PROPERTIES PREFIX "" OUTPUT_NAME trust_nonum)
norvel_target_defaults(trust_nonum)
target_compile_definitions(trust_nonum PRIVATE TRUST_SAMPLE_NO_VERSION_NUM)
target_include_directories(trust_nonum PRIVATE ${CMAKE_SOURCE_DIR}/framework)
target_link_options(trust_nonum PRIVATE -static)
norvel_binary(trust_nonum DESCRIPTION "Trust test sample")

set(_trust_data ${CMAKE_BINARY_DIR}/bin/trustdata)
add_custom_command(OUTPUT ${_trust_data}/.stamp
  COMMAND sh ${_trust_dir}/make_trust_data.sh ${NORVEL_CERT_DIR} $<TARGET_FILE:trust_sample>
          $<TARGET_FILE:zelquin> ${_trust_data} $<TARGET_FILE:signalmesh> $<TARGET_FILE:qvutil>
          $<TARGET_FILE:qvrtmui_full> $<TARGET_FILE:qvrtmui_noicon>
  DEPENDS trust_sample zelquin signalmesh qvutil qvrtmui_full qvrtmui_noicon ${_trust_dir}/make_trust_data.sh
  VERBATIM)
add_custom_target(trust_data ALL DEPENDS ${_trust_data}/.stamp)

norvel_test(trust_tests
  SOURCES ${_trust_dir}/trust_validator_test.cpp ${_trust_dir}/trusted_list_test.cpp
          ${_trust_dir}/trust_test_support.cpp
  LIBS norvel_framework
  DEPENDS trust_data)

norvel_test(loader_tests
  SOURCES ${_trust_dir}/library_loading_test.cpp ${_trust_dir}/qv_util_loader_test.cpp
          ${_trust_dir}/trust_test_support.cpp
  LIBS norvel_framework
  DEPENDS trust_data trust_nonum)

norvel_test(rtmui_tests
  SOURCES ${_trust_dir}/rt_mui_test.cpp ${_trust_dir}/trust_test_support.cpp
  LIBS norvel_framework
  DEPENDS trust_data)
# The loaders read the resource-localisation library's default place.
set_tests_properties(loader_tests rtmui_tests PROPERTIES RESOURCE_LOCK qvrtmui_default_place)

# Links the entry layer, so it supplies the deliverable's factory pair itself.
norvel_test(bus_binding_tests
  SOURCES ${_trust_dir}/bus_binding_test.cpp ${_trust_dir}/trust_test_support.cpp
  LIBS norvel_framework
  DEPENDS trust_data)

# These programs set machine-wide values for a while (the platform's validation key, the host
# platform's install folder, the utility library's folders, the trusted list): one at a time.
set_tests_properties(trust_tests loader_tests rtmui_tests bus_binding_tests PROPERTIES RESOURCE_LOCK norvel_trust_machine)
