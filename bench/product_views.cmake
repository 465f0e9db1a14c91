# Memory of the product web views (PSS over the process tree) with 1, 2 and 4 views open,
# against a bare GTK window with as many WebKitGTK views, each on its own context.
if(TARGET app AND TARGET shell AND TARGET suite AND TARGET test_support)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  if(NOT TARGET shell_display)
    add_library(shell_display STATIC ${PROJECT_SOURCE_DIR}/tests/shell_display.cpp)
    target_include_directories(shell_display PUBLIC ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(shell_display PUBLIC PkgConfig::X11 PkgConfig::GTK)
  endif()
  add_executable(bench_product_views ${CMAKE_CURRENT_LIST_DIR}/product_views_memory.cpp)
  target_link_libraries(bench_product_views PRIVATE app shell suite shell_display test_support
    base_rt PkgConfig::GTK PkgConfig::WEBKIT)
endif()
