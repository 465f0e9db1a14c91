# Checks that the map of the code (src/README.md) names every module folder under src/: each
# folder of src/ as the module of a row of its table (| N | `name` |), each folder of src/base/
# in backticks on the base row. Fails naming the folders that are missing.
#
#   cmake -DSRC=<the src folder> -P this file
file(READ ${SRC}/README.md map)
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${SRC} ${SRC}/*)
set(missing "")
foreach(name IN LISTS entries)
  if(IS_DIRECTORY ${SRC}/${name})
    string(FIND "${map}" "| `${name}` |" at)
    if(at EQUAL -1)
      list(APPEND missing ${name})
    endif()
  endif()
endforeach()

string(REGEX MATCH "\\| `base` \\|[^\n]*" base_row "${map}")
file(GLOB base_entries LIST_DIRECTORIES true RELATIVE ${SRC}/base ${SRC}/base/*)
foreach(name IN LISTS base_entries)
  if(IS_DIRECTORY ${SRC}/base/${name})
    string(FIND "${base_row}" "`${name}`" at)
    if(at EQUAL -1)
      list(APPEND missing base/${name})
    endif()
  endif()
endforeach()

if(missing)
  list(JOIN missing ", " names)
  message(FATAL_ERROR "src/README.md does not place these module folders on its map: ${names}")
endif()
