# Recording from the window, end to end: the real program of the sandbox build (the `sandbox`
# preset) on its real page, with the sandbox of the suite's services, under a private X server,
# session bus, Secret Service and PulseAudio server; one run records 65 s in real time. Other
# builds have no sandbox to sign in with, and so no record page to reach.
if(TARGET app AND TARGET morvelin-desktop AND TARGET sandbox AND NOT LORVEK_SANDBOX_DIR STREQUAL "")
  lorvek_integration_test(recording_e2e_tests SOURCES recording_e2e_test.cpp
    DEPS shell_display config journal segment base)
  target_include_directories(recording_e2e_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(recording_e2e_tests PRIVATE
    LORVEK_APP_BINARY="$<TARGET_FILE:morvelin-desktop>"
    LORVEK_SANDBOX_EXE="$<TARGET_FILE:sandbox>")
  add_dependencies(recording_e2e_tests morvelin-desktop sandbox)
endif()
