# The files of this module, relative to its folder; cmake/modules.cmake says how they are built.
set(LORVEK_MODULE_FILES
  form.cpp
  form.h
  form_test.cpp
  host.cpp
  idna.cpp
  internal.h
  percent.cpp
  percent.h
  url.cpp
  url.h
  url_oracle_test.cpp
  url_test.cpp
)
