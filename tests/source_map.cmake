# The map of the code (src/README.md) places every module folder under src/.
add_test(NAME SourceMap.every_module_folder_under_src_is_on_the_map
  COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/src
    -P ${CMAKE_CURRENT_LIST_DIR}/scripts/check_source_map.cmake)
set_tests_properties(SourceMap.every_module_folder_under_src_is_on_the_map PROPERTIES LABELS unit)
