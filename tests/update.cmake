# The self-updater against a fake release host (the test HTTPS server), with releases signed at
# test time by the minisign tool.
if(TARGET platform AND TARGET update AND TARGET test_support)
  lorvek_integration_test(update_install_tests SOURCES update_install_test.cpp
                          DEPS platform update ZLIB::ZLIB)
endif()

# End to end: a bundle under a temporary prefix updates itself to a newer signed build and
# restarts into it. The program is a probe built twice, with two versions, on the real cycle,
# self-updater and shell restart.
if(TARGET app AND TARGET shell AND TARGET test_support)
  foreach(v IN ITEMS old:1.0.11 new:1.0.12)
    string(REPLACE ":" ";" parts ${v})
    list(GET parts 0 which)
    list(GET parts 1 version)
    add_executable(update_probe_${which} ${CMAKE_CURRENT_LIST_DIR}/update_probe.cpp)
    target_link_libraries(update_probe_${which} PRIVATE app)
    target_compile_definitions(update_probe_${which} PRIVATE PROBE_VERSION="${version}")
  endforeach()
  lorvek_integration_test(update_e2e_tests SOURCES update_e2e_test.cpp
                          DEPS platform shell_display)
  target_compile_definitions(update_e2e_tests PRIVATE
    LORVEK_UPDATE_PROBE_OLD="$<TARGET_FILE:update_probe_old>"
    LORVEK_UPDATE_PROBE_NEW="$<TARGET_FILE:update_probe_new>")
  add_dependencies(update_e2e_tests update_probe_old update_probe_new)
endif()
