# The files of this module, relative to its folder; cmake/modules.cmake says how they are built.
set(LORVEK_MODULE_FILES
  config.cpp
  config.h
  config_test.cpp
  sandbox.cpp
  sandbox.h
)
