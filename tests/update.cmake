# The self-updater against a fake release host (the test HTTPS server), with releases signed at
# test time by the minisign tool.
if(TARGET platform AND TARGET update AND TARGET test_support)
  lorvek_integration_test(update_install_tests SOURCES update_install_test.cpp
                          DEPS platform update ZLIB::ZLIB)
endif()
