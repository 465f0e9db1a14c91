# The credential store against a real Secret Service, which the test starts itself.
if(TARGET platform)
  lorvek_integration_test(keyring_tests SOURCES keyring_store_test.cpp DEPS platform)
endif()
# The window's main loop while the Secret Service does not answer for a while: the keyring
# process is stopped and let go again; needs an X server of its own as well.
if(TARGET app AND TARGET platform AND TARGET shell)
  lorvek_integration_test(keyring_stall_tests SOURCES keyring_stall_test.cpp
    DEPS app platform shell shell_display)
endif()
