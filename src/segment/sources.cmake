# The files of this module, relative to its folder; cmake/modules.cmake says how they are built.
set(LORVEK_MODULE_FILES
  audio_config.h
  check.cpp
  check.h
  check_test.cpp
  mp4.cpp
  mp4.h
  mp4_test.cpp
  segmenter.cpp
  segmenter.h
  segmenter_test.cpp
)
