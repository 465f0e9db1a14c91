# Benchmarks of the recording journal: encoding, strict reading and a durable save.
if(TARGET journal)
  add_executable(bench_journal ${CMAKE_CURRENT_LIST_DIR}/journal_bench.cpp)
  target_link_libraries(bench_journal PRIVATE journal benchmark::benchmark_main)
endif()
