# Build helpers shared by the framework, the deliverables, the stand-ins and the tests.

set(NORVEL_WIN_LIBS
  ole32 oleaut32 uuid advapi32 shell32 shlwapi version wintrust crypt32 wininet
  ws2_32 iphlpapi bcrypt psapi wtsapi32 userenv rpcrt4 user32 kernel32)

set(NORVEL_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/resources/build_config.h.in
               ${NORVEL_GENERATED_INCLUDE}/norvel_build_config.h @ONLY)

# Compiler settings of our own code: warnings are errors.
function(norvel_target_defaults target)
  target_compile_definitions(${target} PRIVATE
    UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
    _WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000000)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Werror -Wno-cast-function-type -Wno-missing-field-initializers>)
  target_include_directories(${target} PRIVATE ${NORVEL_GENERATED_INCLUDE})
endfunction()

# Version resource, manifest (programs), and after each link the debug information split off
# (norvel_split_debug) and the Authenticode signature.
#   norvel_binary(target [DESCRIPTION text] [SIGNER name] [NOSIGN])
function(norvel_binary target)
  cmake_parse_arguments(B "NOSIGN" "DESCRIPTION;SIGNER" "" ${ARGN})
  if(NOT B_DESCRIPTION)
    set(B_DESCRIPTION "${target}")
  endif()
  if(NOT B_SIGNER)
    set(B_SIGNER signer)
  endif()
  get_target_property(_type ${target} TYPE)
  set(NORVEL_RC_NAME ${target})
  set(NORVEL_RC_DESCRIPTION "${B_DESCRIPTION}")
  if(_type STREQUAL "EXECUTABLE")
    set(NORVEL_RC_ORIGINAL "${target}.exe")
    set(NORVEL_RC_MANIFEST "1 24 \"${CMAKE_SOURCE_DIR}/cmake/resources/app.manifest\"")
    set(NORVEL_RC_FILETYPE "0x1L")
  else()
    get_target_property(_out ${target} OUTPUT_NAME)
    if(NOT _out)
      set(_out ${target})
    endif()
    set(NORVEL_RC_ORIGINAL "${_out}.dll")
    set(NORVEL_RC_MANIFEST "")
    set(NORVEL_RC_FILETYPE "0x2L")
  endif()
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/resources/version.rc.in ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
  if(B_NOSIGN)
    norvel_split_debug(${target})
  else()
    norvel_sign(${target} ${B_SIGNER})
  endif()
endfunction()

# After each link, the debug information moves into .debug/<file name>.debug beside the binary,
# which keeps a .gnu_debuglink to it (tools/split-debug): the file that is signed, shipped and
# tested carries no debug sections, and winedbg and gdb still find the debug information.
#   norvel_split_debug(target)
function(norvel_split_debug target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/tools/split-debug ${CMAKE_OBJCOPY} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# The debug information split off and the Authenticode signature, for a binary that brings its
# own resources (norvel_binary calls it too).
#   norvel_sign(target [signer])
function(norvel_sign target)
  set(_signer signer)
  if(ARGC GREATER 1)
    set(_signer ${ARGV1})
  endif()
  norvel_split_debug(${target})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/tools/sign ${NORVEL_CERT_DIR} ${_signer} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# A deliverable: a module DLL exporting exactly the four host entry points.
#   norvel_deliverable(Name SOURCES ... [LIBS ...])
function(norvel_deliverable name)
  cmake_parse_arguments(D "" "DESCRIPTION;SIGNER" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${D_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/resources/module.def)
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  norvel_target_defaults(${name})
  target_link_libraries(${name} PRIVATE norvel_framework ${D_LIBS})
  set(_extra "")
  if(D_SIGNER)
    set(_extra SIGNER ${D_SIGNER})
  endif()
  norvel_binary(${name} DESCRIPTION "${D_DESCRIPTION}" ${_extra})
endfunction()

# A GoogleTest program run under wine64 by CTest.
#   norvel_test(name SOURCES ... [LIBS ...] [TIMEOUT s] [LABELS ...] [NOMAIN] [LAUNCHER script]
#               [OWN_PREFIX] [PARTS part filter ...] [SHARDS n] [LOCKS lock ...])
# OWN_PREFIX: the program runs in a copy of the build's prepared prefix of its own (see
# norvel_own_prefix), so it may change the prefix's machine-wide state beside other programs.
# PARTS, SHARDS: the program's cases go to CTest entries that run side by side, each in a prefix
# of its own (OWN_PREFIX implied): <name>_<part> runs the cases of the GoogleTest filter given
# after the part, and the cases of no part are dealt out to <name>_1 .. <name>_<n> (SHARDS n,
# default 1; case k goes to entry k mod n). LOCKS: CTest resource locks of what every entry
# shares beyond its prefix (ports of the host, files in the build folder).
function(norvel_test name)
  cmake_parse_arguments(T "NOMAIN;OWN_PREFIX" "TIMEOUT;SHARDS" "SOURCES;LIBS;LABELS;DEPENDS;LAUNCHER;LOCKS;PARTS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  norvel_target_defaults(${name})
  if(T_NOMAIN)
    target_link_libraries(${name} PRIVATE gmock gtest ${T_LIBS} norvel_test_support ${NORVEL_WIN_LIBS})
  else()
    target_link_libraries(${name} PRIVATE gmock gtest_main ${T_LIBS} norvel_test_support ${NORVEL_WIN_LIBS})
  endif()
  norvel_binary(${name})
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_LAUNCHER)
    # A launcher (a native script that starts what the program talks to) runs the program
    # itself, under wine-run.
    set(_command ${T_LAUNCHER} ${CMAKE_BINARY_DIR}/wine-run $<TARGET_FILE:${name}>)
  else()
    set(_command ${name})
  endif()
  if(T_PARTS OR T_SHARDS)
    set(_tests "")
    set(_others "")
    while(T_PARTS)
      list(POP_FRONT T_PARTS _part _filter)
      add_test(NAME ${name}_${_part} COMMAND ${_command} --gtest_filter=${_filter} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
      list(APPEND _tests ${name}_${_part})
      string(APPEND _others ":${_filter}")
    endwhile()
    set(_rest "")
    if(_others)
      string(SUBSTRING "${_others}" 1 -1 _others)
      set(_rest --gtest_filter=-${_others})
    endif()
    if(NOT T_SHARDS)
      set(T_SHARDS 1)
    endif()
    foreach(_i RANGE 1 ${T_SHARDS})
      math(EXPR _index "${_i} - 1")
      add_test(NAME ${name}_${_i} COMMAND ${_command} ${_rest} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
      # GoogleTest deals the cases out itself.
      set_tests_properties(${name}_${_i} PROPERTIES ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${_index}")
      list(APPEND _tests ${name}_${_i})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${_command} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    set(_tests ${name})
  endif()
  set_tests_properties(${_tests} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  if(T_LOCKS)
    set_tests_properties(${_tests} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
  endif()
  if(T_OWN_PREFIX OR T_PARTS OR T_SHARDS)
    foreach(_test IN LISTS _tests)
      norvel_own_prefix(${_test} TESTS ${_test})
    endforeach()
  endif()
endfunction()

# A copy of the build's prepared Wine prefix for some tests alone: made (by tools/wine-prefix)
# before the first of them, its Wine processes ended and the copy removed after the last, so
# the build folder does not grow. The tests find it through NORVEL_WINEPREFIX, which wine-run
# honours; running one of them alone (ctest -R) makes and removes it too.
#   norvel_own_prefix(name TESTS test ...)
function(norvel_own_prefix name)
  cmake_parse_arguments(P "" "" "TESTS" ${ARGN})
  set(_prefix ${NORVEL_PREFIX_COPIES}/${name})
  add_test(NAME ${name}-prefix COMMAND ${CMAKE_SOURCE_DIR}/tools/wine-prefix ${CMAKE_BINARY_DIR} ${_prefix} --fresh)
  set_tests_properties(${name}-prefix PROPERTIES FIXTURES_SETUP prefix-${name} FIXTURES_REQUIRED wine TIMEOUT 300)
  add_test(NAME ${name}-prefix-remove COMMAND ${CMAKE_SOURCE_DIR}/tools/wine-prefix ${CMAKE_BINARY_DIR} ${_prefix} --remove)
  set_tests_properties(${name}-prefix-remove PROPERTIES FIXTURES_CLEANUP prefix-${name} TIMEOUT 120)
  set_property(TEST ${P_TESTS} APPEND PROPERTY FIXTURES_REQUIRED prefix-${name})
  set_property(TEST ${P_TESTS} APPEND PROPERTY ENVIRONMENT "NORVEL_WINEPREFIX=${_prefix}")
endfunction()

# Steps run once in the build's Wine prefix after it was made (and again when they change):
#   norvel_prefix_step(<shell command line, generator expressions allowed>)
function(norvel_prefix_step line)
  set_property(GLOBAL APPEND PROPERTY NORVEL_PREFIX_STEPS "${line}")
endfunction()

function(norvel_write_prefix_setup)
  get_property(_steps GLOBAL PROPERTY NORVEL_PREFIX_STEPS)
  set(_text "#!/bin/sh\n# Generated: set-up of the test Wine prefix.\nset -e\nexport NORVEL_PREFIX_CHECKED=1\nrun=\"${CMAKE_BINARY_DIR}/wine-run\"\ncd \"${CMAKE_BINARY_DIR}/bin\"\n")
  foreach(_s IN LISTS _steps)
    string(APPEND _text "${_s}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/prefix-setup.sh CONTENT "${_text}")
endfunction()
