# The suite's window actions in the real shell: the application's suite command and set-up steps,
# a page that calls the command and hears the suite's events, and keys pressed on the window.
if(TARGET app AND TARGET shell)
  lorvek_integration_test(suite_shell_tests SOURCES suite_shell_test.cpp
    DEPS app shell shell_display base_rt PkgConfig::BROTLI PkgConfig::X11)
endif()

# The launcher's dispatcher, actions, sign-out, loading and recorder identity against the fake
# account service and a fake application.
if(TARGET suite AND TARGET test_support)
  lorvek_integration_test(suite_launcher_tests SOURCES suite_launcher_test.cpp DEPS suite portal)
  lorvek_integration_test(suite_opening_tests SOURCES suite_opening_test.cpp DEPS suite portal)
endif()

# The suite account with the application core's shared state and a real Secret Service.
if(TARGET app AND TARGET platform AND TARGET test_support)
  lorvek_integration_test(suite_keyring_tests SOURCES suite_account_keyring_test.cpp
    DEPS app platform portal suite drive)
endif()
