# HTTP clients, cookies, public-API headers, REST caller and synchronisation log.
# Tests that talk to the test back end run through run-with-server, which starts a server of
# their own on a free loopback port and passes it in NORVEL_HTTP_PORT.
function(norvel_http_test name)
  norvel_test(${name} ${ARGN} LAUNCHER ${CMAKE_SOURCE_DIR}/testbed/httpserver/run-with-server)
endfunction()

norvel_test(http_unit_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_conn_cache_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/http_async_request_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/http_redirect_test.cpp
  LIBS norvel_framework)

norvel_http_test(http_wininet_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qv_http_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/http_test_server.cpp
  LIBS norvel_framework)

norvel_http_test(http_public_api_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/public_api_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/http_test_server.cpp
  LIBS norvel_framework)

norvel_http_test(http_winhttp_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qv_http_h_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/http_test_server.cpp
  LIBS norvel_framework)

# A call of either client, the REST caller or a SOAP transport, cut by its HttpCancel while
# the back end stalls (the transports are compiled in from the legal-content module).
norvel_http_test(http_cancel_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_cancel_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/http_cancel_wininet.cpp
          ${CMAKE_CURRENT_LIST_DIR}/http_cancel_winhttp.cpp
          ${CMAKE_CURRENT_LIST_DIR}/http_test_server.cpp
          ${CMAKE_SOURCE_DIR}/modules/legal_content/soap_transport_wininet.cpp
          ${CMAKE_SOURCE_DIR}/modules/legal_content/soap_transport_winhttp.cpp
  LIBS norvel_framework)
target_include_directories(http_cancel_tests PRIVATE ${CMAKE_SOURCE_DIR}/modules/legal_content)

# Runs in a zone far from UTC, so that an expiry read as local time shows.
norvel_test(http_cookie_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_cookies_test.cpp
  LIBS norvel_framework)
set_tests_properties(http_cookie_tests PROPERTIES ENVIRONMENT "TZ=Asia/Tokyo")
