# The recorder's browser sign-in against a fake Lorvek web application: the code exchange on
# its own, then the whole sign_in command with the real loopback server and a real Secret
# Service (a private gnome-keyring that the test starts itself).
if(TARGET auth AND TARGET test_support)
  lorvek_integration_test(signin_exchange_tests SOURCES signin_exchange_test.cpp DEPS auth)
endif()
if(TARGET app AND TARGET platform AND TARGET test_support)
  lorvek_integration_test(signin_e2e_tests SOURCES signin_e2e_test.cpp DEPS app platform)
endif()
