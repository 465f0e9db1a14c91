# The page of window main in the real program, under a private X server.
if(TARGET app AND TARGET morvelin-desktop)
  lorvek_integration_test(app_page_e2e_tests SOURCES app_page_e2e_test.cpp
    DEPS shell_display)
  target_compile_definitions(app_page_e2e_tests PRIVATE
    LORVEK_APP_BINARY="$<TARGET_FILE:morvelin-desktop>")
  add_dependencies(app_page_e2e_tests morvelin-desktop)
endif()
