# LocaleQuery.dll in our host against the look-up service stand-in (run natively, the host
# under wine64). The cases share the culture keys of the prefix, so they run one at a time;
# the public-API credentials they write are the machine-wide values the utility library's
# request tests write too.
add_test(NAME localequery_e2e
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/localequery.sh ${CMAKE_BINARY_DIR})
set_tests_properties(localequery_e2e PROPERTIES TIMEOUT 300 RESOURCE_LOCK "culture_lookup_registry;norvel_trust_machine"
                     FIXTURES_REQUIRED wine)
