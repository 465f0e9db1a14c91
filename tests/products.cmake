# Product web views end to end: a real WebKitGTK window under a private X server, fake product
# hosts on loopback over the test CA, reached through a CONNECT proxy set on each product's
# website data store.
if(TARGET app AND TARGET shell AND TARGET suite)
  lorvek_integration_test(products_e2e_tests SOURCES products_e2e_test.cpp
    DEPS app shell suite shell_display base_rt PkgConfig::BROTLI)
endif()
