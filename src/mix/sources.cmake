# The files of this module, relative to its folder; cmake/modules.cmake says how they are built.
set(LORVEK_MODULE_FILES
  mixer.cpp
  mixer.h
  mixer_test.cpp
)
