# The page of window main in the real program, under a private X server.
if(TARGET app AND TARGET morvelin-desktop)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
  if(NOT TARGET shell_display)
    add_library(shell_display STATIC ${CMAKE_CURRENT_LIST_DIR}/shell_display.cpp)
    target_include_directories(shell_display PUBLIC ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(shell_display PUBLIC PkgConfig::X11 PkgConfig::GTK)
  endif()
  lorvek_integration_test(app_page_e2e_tests SOURCES app_page_e2e_test.cpp
    DEPS shell_display PkgConfig::X11 PkgConfig::XTST)
  target_compile_definitions(app_page_e2e_tests PRIVATE
    LORVEK_APP_BINARY="$<TARGET_FILE:morvelin-desktop>")
  add_dependencies(app_page_e2e_tests morvelin-desktop)
endif()
