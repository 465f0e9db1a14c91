# lorvek_module(NAME [DIR dir] [DEPS targets...] [TEST_DEPS targets...])
#   Builds the module of the folder of the calling CMakeLists.txt (or DIR) as the static library
#   NAME from the files that DIR/sources.cmake lists in LORVEK_MODULE_FILES, relative to DIR:
#   its .cpp and .h files except *_test.cpp make the library, its *_test.cpp files the test
#   executable NAME_tests, registered with CTest under the label "unit". A module that lists
#   headers only becomes an INTERFACE library.
#
#   A listed file that does not exist stops the configuration; so does a .cpp or .h under src/
#   that no list names (lorvek_check_listed, at the end of src/CMakeLists.txt).
function(lorvek_module name)
  cmake_parse_arguments(M "" "DIR" "DEPS;TEST_DEPS" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  endif()
  if(NOT EXISTS ${M_DIR}/sources.cmake)
    message(FATAL_ERROR "${M_DIR}/sources.cmake is missing: list the module's files in it")
  endif()
  set(LORVEK_MODULE_FILES)
  include(${M_DIR}/sources.cmake)
  set(sources)
  set(headers)
  set(tests)
  foreach(f IN LISTS LORVEK_MODULE_FILES)
    set(path ${M_DIR}/${f})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "${M_DIR}/sources.cmake lists ${f}, which does not exist")
    endif()
    if(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${path})
    elseif(f MATCHES "\\.cpp$")
      list(APPEND sources ${path})
    else()
      list(APPEND headers ${path})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY LORVEK_LISTED_FILES ${sources} ${headers} ${tests})
  if(sources)
    add_library(${name} STATIC ${sources} ${headers})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
    # The shared fakes that are headers only (tests/support), included as "support/...".
    target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS unit TIMEOUT 300)
  endif()
endfunction()

# lorvek_listed(FILES...): files under src/ that a target outside lorvek_module builds or uses,
# relative to the calling folder, for lorvek_check_listed.
function(lorvek_listed)
  foreach(f IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${f})
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${f} does not exist")
    endif()
    set_property(GLOBAL APPEND PROPERTY LORVEK_LISTED_FILES ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
endfunction()

# lorvek_check_listed(DIR): stops the configuration when a .cpp or .h under DIR is in no
# module's list. The folder is watched, so that adding a file makes the next build configure
# again and say so.
function(lorvek_check_listed dir)
  file(GLOB_RECURSE present CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  get_property(listed GLOBAL PROPERTY LORVEK_LISTED_FILES)
  set(missing)
  foreach(f IN LISTS present)
    if(NOT f IN_LIST listed)
      file(RELATIVE_PATH rel ${dir} ${f})
      list(APPEND missing ${rel})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing "\n  " text)
    message(FATAL_ERROR "These files under ${dir} are in no module's sources.cmake:\n  ${text}\n"
                        "Add each to the sources.cmake of its module's folder.")
  endif()
endfunction()
