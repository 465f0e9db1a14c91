# The files of this module, relative to its folder; cmake/modules.cmake says how they are built.
set(LORVEK_MODULE_FILES
  local.cpp
  local.h
  rfc3339.cpp
  rfc3339.h
  time_test.cpp
)
