# The web UI as the shell serves it, in WebKitGTK under a private X server, and in the window of
# the real program.
if(TARGET shell AND TARGET morvelin-desktop AND TARGET shell_display)
  lorvek_integration_test(web_ui_tests SOURCES web_ui_test.cpp
    DEPS shell shell_display base_rt PkgConfig::X11)
  target_compile_definitions(web_ui_tests PRIVATE
    LORVEK_APP_BINARY="$<TARGET_FILE:morvelin-desktop>")
  add_dependencies(web_ui_tests morvelin-desktop)
endif()
