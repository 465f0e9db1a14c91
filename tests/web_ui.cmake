# The web UI as the shell serves it, in WebKitGTK under a private X server, and in the window of
# the real program.
if(TARGET shell AND TARGET morvelin-desktop AND TARGET shell_display)
  lorvek_integration_test(web_ui_tests SOURCES web_ui_test.cpp
    DEPS shell shell_display base_rt PkgConfig::X11)
  target_compile_definitions(web_ui_tests PRIVATE
    LORVEK_APP_BINARY="$<TARGET_FILE:morvelin-desktop>")
  add_dependencies(web_ui_tests morvelin-desktop)
endif()

# What cmake --install lays out for the desktop's launcher.
if(TARGET morvelin-desktop)
  add_test(NAME DesktopInstall.lays_out_an_entry_and_hicolor_icons
    COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR}
      -DPREFIX=${PROJECT_BINARY_DIR}/test-install-desktop
      -DEXEC=${PROJECT_BINARY_DIR}/test-install-desktop/bin/morvelin-desktop
      -P ${CMAKE_CURRENT_LIST_DIR}/scripts/check_desktop_install.cmake)
  set_tests_properties(DesktopInstall.lays_out_an_entry_and_hicolor_icons PROPERTIES
    LABELS integration TIMEOUT 120)
endif()
