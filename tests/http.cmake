# The HTTP client against the in-process test server (TLS checks, time-outs, redirects,
# cookies, bodies, connection reuse).
if(TARGET base_http AND TARGET test_support)
  lorvek_integration_test(http_tests SOURCES http_client_test.cpp http_tls_test.cpp
                          DEPS base_http)
endif()
