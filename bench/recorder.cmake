# A real-time recording through the PulseAudio capture and the whole recorder: the process's
# CPU time per second of audio and its resident memory after 30 s and after 60 s.
if(TARGET recorder AND TARGET platform)
  # The private server's processes are started through the tests' shell_test::Process.
  if(NOT TARGET shell_display)
    pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
    add_library(shell_display STATIC ${PROJECT_SOURCE_DIR}/tests/shell_display.cpp)
    target_include_directories(shell_display PUBLIC ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(shell_display PUBLIC PkgConfig::X11 PkgConfig::GTK)
  endif()
  add_executable(recorder_bench recorder_realtime_bench.cpp)
  target_link_libraries(recorder_bench PRIVATE recorder platform shell_display benchmark::benchmark)
  target_include_directories(recorder_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
