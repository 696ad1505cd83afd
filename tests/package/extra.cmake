# Benchmarks (not tests): peak memory of INF includes and hostile substitutions, and the load time of the
# largest INF of many sections; the install time of a section of many registry lines.
if(KVO_BUILD_BENCHMARKS)
  add_executable(bench_inf ${CMAKE_CURRENT_SOURCE_DIR}/package/bench/InfBench.cpp)
  target_include_directories(bench_inf PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(bench_inf PRIVATE kvo_package)
  add_executable(bench_registry ${CMAKE_CURRENT_SOURCE_DIR}/package/bench/RegistryBench.cpp)
  target_include_directories(bench_registry PRIVATE ${PROJECT_SOURCE_DIR}/tests/package
    ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(bench_registry PRIVATE kvo_package)
endif()
