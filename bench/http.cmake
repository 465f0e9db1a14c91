# The HTTP client against the in-process test server: exchanges on a kept-alive connection,
# on a new TLS connection each time, and a segment-sized upload.
if(TARGET base_http AND TARGET test_support)
  add_executable(bench_http ${CMAKE_CURRENT_LIST_DIR}/http_bench.cpp)
  target_link_libraries(bench_http PRIVATE base_http test_support benchmark::benchmark_main)
endif()
