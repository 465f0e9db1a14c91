# Product web views end to end: a real WebKitGTK window under a private X server, fake product
# hosts on loopback over the test CA, reached through a CONNECT proxy set on each product's
# website data store.
if(TARGET app AND TARGET shell AND TARGET suite)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  if(NOT TARGET shell_display)
    add_library(shell_display STATIC ${CMAKE_CURRENT_LIST_DIR}/shell_display.cpp)
    target_include_directories(shell_display PUBLIC ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(shell_display PUBLIC PkgConfig::X11 PkgConfig::GTK)
  endif()
  lorvek_integration_test(products_e2e_tests SOURCES products_e2e_test.cpp
    DEPS app shell suite shell_display base_rt PkgConfig::BROTLI)
endif()
