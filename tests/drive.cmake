# The storage account against a fake file-storage server over TLS, with its credentials in a
# real Secret Service (a private gnome-keyring that the test starts itself).
if(TARGET drive AND TARGET platform AND TARGET test_support)
  lorvek_integration_test(drive_tests_integration SOURCES drive_test.cpp DEPS drive platform)
endif()
