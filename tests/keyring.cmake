# The credential store against a real Secret Service, which the test starts itself.
if(TARGET platform)
  lorvek_integration_test(keyring_tests SOURCES keyring_store_test.cpp DEPS platform)
endif()
