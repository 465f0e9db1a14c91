# A newcomer's first run, end to end: the sandbox build's program and the sandbox of
# tools/sandbox, with Chromium driven by playwright-core (node, node_modules) as the session's
# default browser, under a private X server, session bus, Secret Service and PulseAudio server;
# one run records 65 s in real time. Built in the sandbox build alone, as the recording's end to
# end test is.
if(TARGET app AND TARGET morvelin-desktop AND TARGET sandbox AND NOT LORVEK_SANDBOX_DIR STREQUAL "")
  find_program(LORVEK_NODE node REQUIRED)

  lorvek_integration_test(newcomer_e2e_tests SOURCES newcomer_e2e_test.cpp
    DEPS shell_display config journal suite base)
  target_include_directories(newcomer_e2e_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(newcomer_e2e_tests PRIVATE
    LORVEK_APP_BINARY="$<TARGET_FILE:morvelin-desktop>"
    LORVEK_SANDBOX_EXE="$<TARGET_FILE:sandbox>"
    LORVEK_NODE="${LORVEK_NODE}")
  add_dependencies(newcomer_e2e_tests morvelin-desktop sandbox)
endif()
