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
# The sign-in against a standard OpenID provider (npm oidc-provider under node), the account
# service's own API on the fake.
if(TARGET portal AND TARGET test_support)
  find_program(LORVEK_NODE node REQUIRED)
  lorvek_integration_test(portal_oidc_tests SOURCES portal_oidc_test.cpp DEPS portal shell_display)
  target_include_directories(portal_oidc_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(portal_oidc_tests PRIVATE LORVEK_NODE="${LORVEK_NODE}")
endif()
