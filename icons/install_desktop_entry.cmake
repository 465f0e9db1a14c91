# Run by `cmake --install`: writes the desktop entry from the install prefix, so that its Exec line
# starts <prefix>/bin/morvelin-desktop whatever prefix the install is given. With DESTDIR the
# entry lands under it but names the prefix, where the files will be in the end.
#
# Given: LORVEK_ENTRY_TEMPLATE (the entry, with @LORVEK_DESKTOP_EXEC@), LORVEK_ENTRY_BINDIR and
# LORVEK_ENTRY_DATADIR (relative to the prefix).

set(program "${CMAKE_INSTALL_PREFIX}/${LORVEK_ENTRY_BINDIR}/morvelin-desktop")
if(program MATCHES "[\n\r]")
  message(FATAL_ERROR "the install prefix holds a line break: no desktop entry can name it")
endif()

# The Exec line's quoting: a path with a reserved character is one quoted argument, in which \, ",
# ` and $ take a backslash; a literal % is written %%. The value is then escaped as every string
# of the entry is (a backslash doubled).
set(exec "${program}")
if(exec MATCHES "[ \t\"'\\<>~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
  string(REPLACE "\\" "\\\\" exec "${exec}")
endif()
string(REPLACE "%" "%%" LORVEK_DESKTOP_EXEC "${exec}")

set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${LORVEK_ENTRY_DATADIR}/applications/com.morvelin.desktop.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${LORVEK_ENTRY_TEMPLATE}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
