# The files of this module, relative to its folder; cmake/modules.cmake says how they are built.
set(LORVEK_MODULE_FILES
  cycle.cpp
  cycle.h
  cycle_test.cpp
  status.cpp
  status.h
)
