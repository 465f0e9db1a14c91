# The files of this module, relative to its folder; cmake/modules.cmake says how they are built.
set(LORVEK_MODULE_FILES
  client.cpp
  client.h
  error.cpp
  error.h
  headers.cpp
  headers.h
  http_test.cpp
  request.cpp
  request.h
  response.h
  set_cookie.cpp
  set_cookie.h
  set_cookie_test.cpp
)
