# The audio pipeline end to end: mixer, encoder, cutter, writer and checker, with the segments
# read back by ffprobe and decoded by ffmpeg.
if(TARGET mix AND TARGET segment AND TARGET platform)
  lorvek_integration_test(audio_tests SOURCES audio_roundtrip_test.cpp DEPS mix segment platform)
endif()
