# The account-service client against the fake account service and product hosts over TLS.
if(TARGET portal AND TARGET test_support)
  lorvek_integration_test(portal_tests_integration
    SOURCES portal_transport_test.cpp portal_sign_in_test.cpp portal_products_test.cpp
    DEPS portal)
endif()
