# The files of this module, relative to its folder; cmake/modules.cmake says how they are built.
set(LORVEK_MODULE_FILES
  capture.cpp
  capture.h
  log.cpp
  log.h
  log_test.cpp
)
