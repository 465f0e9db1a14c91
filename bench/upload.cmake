# An hour of recording uploaded to the fake Lorvek web application on loopback, against reading
# and hashing the same segment files.
if(TARGET upload AND TARGET upload_fake_lorvek)
  add_executable(upload_bench ${CMAKE_CURRENT_LIST_DIR}/upload_bench.cpp)
  target_link_libraries(upload_bench PRIVATE upload upload_fake_lorvek benchmark::benchmark_main)
endif()
