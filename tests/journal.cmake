# The journal against sudden death: a writer process killed with SIGKILL at random moments,
# every journal and segment checked after each kill, and the upload queue restored.
if(TARGET journal AND TARGET upload)
  add_executable(journal_crash_writer journal_crash_writer.cpp)
  target_link_libraries(journal_crash_writer PRIVATE journal)
  lorvek_integration_test(journal_crash_tests SOURCES journal_crash_test.cpp DEPS journal upload)
  add_dependencies(journal_crash_tests journal_crash_writer)
  target_compile_definitions(journal_crash_tests PRIVATE
    JOURNAL_CRASH_WRITER="$<TARGET_FILE:journal_crash_writer>")
endif()

# The private writer's flushes and their order, from the system calls of one write under
# strace (a killed process keeps the page cache, so only the calls show a missing flush).
if(TARGET journal)
  add_executable(journal_syscall_writer journal_syscall_writer.cpp)
  target_link_libraries(journal_syscall_writer PRIVATE journal)
  lorvek_integration_test(journal_syscall_tests SOURCES journal_syscall_test.cpp DEPS journal)
  add_dependencies(journal_syscall_tests journal_syscall_writer)
  target_compile_definitions(journal_syscall_tests PRIVATE
    JOURNAL_SYSCALL_WRITER="$<TARGET_FILE:journal_syscall_writer>")
endif()

# The private writer on a small tmpfs that is full or read-only, in a mount namespace of its own.
if(TARGET journal_syscall_writer)
  lorvek_integration_test(journal_full_disk_tests SOURCES journal_full_disk_test.cpp DEPS base_uuid)
  add_dependencies(journal_full_disk_tests journal_syscall_writer)
  target_compile_definitions(journal_full_disk_tests PRIVATE
    JOURNAL_SYSCALL_WRITER="$<TARGET_FILE:journal_syscall_writer>")
endif()

# The journal's saves against the requests of one upload pass, on one time line (strace): the
# writer runs a pass against the fake web application in its own process.
if(TARGET journal_syscall_tests AND TARGET upload_fake_lorvek)
  add_executable(journal_sync_writer journal_sync_writer.cpp)
  target_link_libraries(journal_sync_writer PRIVATE upload upload_fake_lorvek)
  add_dependencies(journal_syscall_tests journal_sync_writer)
  target_compile_definitions(journal_syscall_tests PRIVATE
    JOURNAL_SYNC_WRITER="$<TARGET_FILE:journal_sync_writer>")
endif()
