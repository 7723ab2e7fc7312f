# Signature check, trusted list, library loading and path search.
set(_trust_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(trust_sample SHARED ${_trust_dir}/trust_sample.cpp)
set_target_properties(trust_sample PROPERTIES PREFIX "" OUTPUT_NAME trust_sample)
norvel_target_defaults(trust_sample)
target_link_options(trust_sample PRIVATE -static)
norvel_binary(trust_sample DESCRIPTION "Trust test sample" NOSIGN)

set(_trust_data ${CMAKE_BINARY_DIR}/bin/trustdata)
add_custom_command(OUTPUT ${_trust_data}/.stamp
  COMMAND sh ${_trust_dir}/make_trust_data.sh ${NORVEL_CERT_DIR} $<TARGET_FILE:trust_sample>
          $<TARGET_FILE:zelquin> ${_trust_data}
  DEPENDS trust_sample zelquin ${_trust_dir}/make_trust_data.sh
  VERBATIM)
add_custom_target(trust_data ALL DEPENDS ${_trust_data}/.stamp)

norvel_test(trust_tests
  SOURCES ${_trust_dir}/trust_validator_test.cpp ${_trust_dir}/trusted_list_test.cpp
          ${_trust_dir}/trust_test_support.cpp
  LIBS norvel_framework
  DEPENDS trust_data)
