# Unit tests of the links pieces. links_tests works in an HKLM sandbox and keys of its own;
# links_machine_tests uses the machine's registry (the signature checks of the utility library
# and of the programs started need the machine's certificate stores, and reg.exe writes from a
# process of its own), so it runs alone with the other programs that set machine-wide values.
set(_links_tests ${CMAKE_CURRENT_LIST_DIR})

norvel_test(links_tests
  SOURCES
    ${_links_tests}/json_parser_test.cpp
    ${_links_tests}/reply_message_test.cpp
    ${_links_tests}/token_substitution_test.cpp
    ${_links_tests}/locale_test.cpp
    ${_links_tests}/core_ui_helper_test.cpp
    ${_links_tests}/product_paths_test.cpp
  LIBS personalization_links norvel_framework
  DEPENDS resourcelib_product resourcelib_partner resourcelib_skinmold)
# The UI language must be 1033 here: no resource-localisation library at its default place.
set_tests_properties(links_tests PROPERTIES RESOURCE_LOCK qvrtmui_default_place)

norvel_test(links_machine_tests
  SOURCES
    ${_links_tests}/machine_test.cpp
    ${CMAKE_SOURCE_DIR}/framework/base/tests/registry_test_support.cpp
  LIBS personalization_links norvel_framework
  DEPENDS qvutil stub_program qvrtmui_full resourcelib_product resourcelib_partner resourcelib_skinmold)
target_include_directories(links_machine_tests PRIVATE ${CMAKE_SOURCE_DIR}/framework/base/tests)
set_tests_properties(links_machine_tests PROPERTIES RESOURCE_LOCK "norvel_trust_machine;culture_lookup_registry")

# The launcher (links, help pages, the UI container, applications, internal pages) over a
# recording stand-in of its platform calls; the programs it names are files of the tests' own
# whose trust is checked for real, so it works on the machine's registry like the program above.
norvel_test(launcher_tests
  SOURCES
    ${_links_tests}/launcher_fixture.cpp
    ${_links_tests}/launch_test.cpp
    ${_links_tests}/help_container_test.cpp
    ${_links_tests}/open_url_test.cpp
  LIBS personalization_launcher
  DEPENDS qvutil stub_program suite_libs QvSuiteComStandIn)
set_tests_properties(launcher_tests PROPERTIES RESOURCE_LOCK "norvel_trust_machine;culture_lookup_registry")
