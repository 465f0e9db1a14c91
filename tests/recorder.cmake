# The recorder with the real PulseAudio capture and the real encoder, against a private
# PulseAudio server that the tests start themselves; one run records 65 s in real time.
if(TARGET recorder AND TARGET platform)
  lorvek_integration_test(recorder_pulse_tests SOURCES recorder_pulse_test.cpp DEPS recorder platform)
  target_include_directories(recorder_pulse_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endif()
