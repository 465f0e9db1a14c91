# The files of this module, relative to its folder; cmake/modules.cmake says how they are built.
set(LORVEK_MODULE_FILES
  account.cpp
  account.h
  account_test.cpp
  error.h
  loopback.cpp
  loopback.h
  loopback_test.cpp
  sign_in.cpp
  sign_in.h
  sign_in_test.cpp
  store.h
)
