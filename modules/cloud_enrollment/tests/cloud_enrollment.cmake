# The enrollment module's units: the registry and utility seams, the SKU look-up, the flat JSON
# pieces and the objects rebuilt before a send, the COM wrappers against substitutes, the
# gathering, and the product values.
norvel_test(cloud_enlist_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sku_lookup_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qv_api_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plane_json_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/enrollment_rebuild_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/com_wrappers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/data_gatherer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/product_values_test.cpp
  LIBS cloud_enlist_logic cloud_enlist_gather norvel_framework)
# The wrappers meet the registered stand-ins too, whose data the culture look-up's runs use.
set_tests_properties(cloud_enlist_tests PROPERTIES RESOURCE_LOCK culture_lookup_registry)
