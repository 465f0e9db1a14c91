# The files of this module, relative to its folder; cmake/modules.cmake says how they are built.
set(LORVEK_MODULE_FILES
  registry.cpp
  registry.h
  registry_test.cpp
)
