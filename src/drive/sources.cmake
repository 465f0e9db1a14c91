# The files of this module, relative to its folder; cmake/modules.cmake says how they are built.
set(LORVEK_MODULE_FILES
  client.cpp
  client.h
  client_test.cpp
  control.cpp
  control.h
  error.h
  keychain.cpp
  keychain.h
  login.cpp
  login.h
  quota.cpp
  quota.h
  quota_test.cpp
  testing.h
)
