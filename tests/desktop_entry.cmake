# The desktop integration end to end: this build installed into a temporary prefix (straight and
# under DESTDIR), its entry and metadata validated (desktop-file-validate, appstreamcli), and the
# installed program started through its entry (gtk-launch) under Xvfb and under weston.
if(TARGET morvelin-desktop AND TARGET test_support)
  lorvek_integration_test(desktop_entry_tests SOURCES desktop_entry_test.cpp DEPS shell_display)
  target_compile_definitions(desktop_entry_tests PRIVATE LORVEK_CMAKE="${CMAKE_COMMAND}")
  add_dependencies(desktop_entry_tests morvelin-desktop desktop_icons)
endif()
