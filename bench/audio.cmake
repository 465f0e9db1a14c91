# Ten minutes of audio through the recorder's pipeline, against the encoder alone.
if(TARGET mix AND TARGET segment AND TARGET platform)
  add_executable(audio_bench audio_pipeline_bench.cpp)
  target_link_libraries(audio_bench PRIVATE mix segment platform benchmark::benchmark)
endif()
