# The desktop shell end to end: the real program under a private X server and session bus, and
# the shell's web views, bridge and menus inside a test program.
if(TARGET shell AND TARGET morvelin-desktop)
  lorvek_integration_test(shell_e2e_tests SOURCES shell_e2e_test.cpp DEPS shell_display)
  target_compile_definitions(shell_e2e_tests PRIVATE
    LORVEK_APP_BINARY="$<TARGET_FILE:morvelin-desktop>")
  add_dependencies(shell_e2e_tests morvelin-desktop)

  add_executable(shell_restart_probe shell_restart_probe.cpp)
  target_link_libraries(shell_restart_probe PRIVATE shell)

  lorvek_integration_test(shell_webview_tests SOURCES shell_webview_test.cpp
    DEPS shell shell_display base_rt PkgConfig::BROTLI)
  target_compile_definitions(shell_webview_tests PRIVATE
    LORVEK_RESTART_PROBE="$<TARGET_FILE:shell_restart_probe>")
  add_dependencies(shell_webview_tests shell_restart_probe)
endif()

# The real program on a Wayland compositor (weston, headless), seen through its screenshots, and
# the suite's layout of a product view on it.
if(TARGET app AND TARGET shell AND TARGET morvelin-desktop)
  lorvek_integration_test(shell_wayland_e2e_tests SOURCES shell_wayland_e2e_test.cpp
    DEPS app shell shell_display base_rt PkgConfig::BROTLI)
  target_compile_definitions(shell_wayland_e2e_tests PRIVATE
    LORVEK_APP_BINARY="$<TARGET_FILE:morvelin-desktop>")
  add_dependencies(shell_wayland_e2e_tests morvelin-desktop)
endif()
