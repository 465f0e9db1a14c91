# The runtime's primitives: the cost of a lock, a wake-up, a channel item and a spawned task.
add_executable(bench_rt ${CMAKE_CURRENT_LIST_DIR}/rt_primitives.cpp)
target_link_libraries(bench_rt PRIVATE base_rt benchmark::benchmark_main)
