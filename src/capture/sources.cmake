# The files of this module, relative to its folder; cmake/modules.cmake says how they are built.
set(LORVEK_MODULE_FILES
  audio_capture.h
  encoder.h
  host_clock.h
  permissions.h
  types.h
)
