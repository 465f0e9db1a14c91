# The files of this module, relative to its folder; cmake/modules.cmake says how they are built.
set(LORVEK_MODULE_FILES
  base64.cpp
  base64.h
  crypto_test.cpp
  hex.cpp
  hex.h
  pkce.cpp
  pkce.h
  random.cpp
  random.h
  sha256.cpp
  sha256.h
)
