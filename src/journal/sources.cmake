# The files of this module, relative to its folder; cmake/modules.cmake says how they are built.
set(LORVEK_MODULE_FILES
  format.cpp
  format.h
  io_error.cpp
  io_error.h
  journal.cpp
  journal.h
  journal_test.cpp
  private_file.cpp
  private_file.h
  private_file_test.cpp
  record.h
)
