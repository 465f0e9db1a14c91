# Benchmarks of the general facilities of src/base.
file(GLOB bench_base_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/base_*.cpp)
add_executable(bench_base ${bench_base_sources})
target_link_libraries(bench_base PRIVATE base_crypto base_json base_text base_time base_uuid
                      benchmark::benchmark_main)
