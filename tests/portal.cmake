# The account-service client against the fake account service and product hosts over TLS, and
# its sign-in end to end with a real Secret Service.
if(TARGET portal AND TARGET test_support)
  lorvek_integration_test(portal_tests_integration
    SOURCES portal_transport_test.cpp portal_sign_in_test.cpp portal_products_test.cpp
    DEPS portal)
endif()
if(TARGET portal AND TARGET platform AND TARGET test_support)
  lorvek_integration_test(portal_keyring_tests SOURCES portal_keyring_test.cpp DEPS portal platform)
endif()
