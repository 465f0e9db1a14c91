# The sandbox program of tools/sandbox, started as a process and reached over TLS with the
# authority it keeps; the self-updater against the release it signs.
if(TARGET sandbox AND TARGET base AND TARGET platform)
  lorvek_integration_test(sandbox_tests_integration SOURCES sandbox_test.cpp DEPS base config platform)
  add_dependencies(sandbox_tests_integration sandbox)
  target_compile_definitions(sandbox_tests_integration PRIVATE
    LORVEK_SANDBOX_EXE="$<TARGET_FILE:sandbox>")
endif()
