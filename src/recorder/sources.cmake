# The files of this module, relative to its folder; cmake/modules.cmake says how they are built.
set(LORVEK_MODULE_FILES
  error.cpp
  error.h
  observer.h
  pipeline.cpp
  pipeline.h
  pipeline_test.cpp
  recorder.cpp
  recorder.h
  recorder_test.cpp
  status.cpp
  status.h
  testing.h
)
