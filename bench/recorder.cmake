# A real-time recording through the PulseAudio capture and the whole recorder: the process's
# CPU time per second of audio and its resident memory after 30 s and after 60 s.
if(TARGET recorder AND TARGET platform)
  add_executable(recorder_bench recorder_realtime_bench.cpp)
  target_link_libraries(recorder_bench PRIVATE recorder platform benchmark::benchmark)
  target_include_directories(recorder_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
endif()
