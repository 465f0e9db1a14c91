# Start-up of the real program: time to the self-test page's first command, and resident memory
# then; time to the web UI's first frame and to its first native answers shown, against a bare
# web view's first frame.
if(TARGET morvelin-desktop)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  if(NOT TARGET shell_display)
    add_library(shell_display STATIC ${PROJECT_SOURCE_DIR}/tests/shell_display.cpp)
    target_include_directories(shell_display PUBLIC ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(shell_display PUBLIC PkgConfig::X11 PkgConfig::GTK)
  endif()
  add_executable(bench_shell ${CMAKE_CURRENT_LIST_DIR}/shell_startup.cpp
                 ${PROJECT_SOURCE_DIR}/src/shell/painting.cpp)
  target_include_directories(bench_shell PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(bench_shell PRIVATE shell_display benchmark::benchmark)
  # The baseline: a bare window with one web view loading the same page, painted by the shell's
  # own decision and with the shell's page script (nothing else of the shell is linked in).
  add_executable(bare_webview ${CMAKE_CURRENT_LIST_DIR}/bare_webview.cpp
                 ${PROJECT_SOURCE_DIR}/src/shell/painting.cpp)
  target_include_directories(bare_webview PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(bare_webview PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
  target_compile_definitions(bench_shell PRIVATE
    LORVEK_APP_BINARY="$<TARGET_FILE:morvelin-desktop>"
    LORVEK_BARE_BINARY="$<TARGET_FILE:bare_webview>"
    LORVEK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LORVEK_BUILD_TYPE="${CMAKE_BUILD_TYPE}"
    LORVEK_TEST_PAGES=$<BOOL:${LORVEK_TEST_PAGES}>)
  add_dependencies(bench_shell morvelin-desktop bare_webview)
endif()
# The idle program's wake-ups in its UI process against the bare window's.
if(TARGET morvelin-desktop)
  add_executable(bench_idle ${CMAKE_CURRENT_LIST_DIR}/idle_wakeups.cpp)
  target_link_libraries(bench_idle PRIVATE shell_display)
  target_compile_definitions(bench_idle PRIVATE
    LORVEK_APP_BINARY="$<TARGET_FILE:morvelin-desktop>"
    LORVEK_BARE_BINARY="$<TARGET_FILE:bare_webview>"
    LORVEK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LORVEK_BUILD_TYPE="${CMAKE_BUILD_TYPE}")
  add_dependencies(bench_idle morvelin-desktop bare_webview)
endif()
