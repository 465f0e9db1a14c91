# The files of this module, relative to its folder; cmake/modules.cmake says how they are built.
set(LORVEK_MODULE_FILES
  ascii.cpp
  ascii.h
  clean_title.cpp
  clean_title.h
  text_test.cpp
  utf8.cpp
  utf8.h
  whitespace.cpp
  whitespace.h
)
