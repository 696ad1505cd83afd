# Extra targets of the flash tests: the fuzz test of explode and the block reader, the sanitizer run, the
# benchmark of implode and explode, and the peak-memory check of bundling a large image.

# Fuzz test: a bounded, seeded mutation run; with clang and KVO_LIBFUZZER a coverage-guided libFuzzer target.
option(KVO_LIBFUZZER "Build the flash fuzz target with libFuzzer (clang only)" OFF)
set(_flash_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/flash/fuzz/FlashFuzz.cpp)
if(EXISTS ${_flash_fuzz})
  if(KVO_LIBFUZZER AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(fuzz_flash ${_flash_fuzz})
    target_compile_options(fuzz_flash PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_flash PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(fuzz_flash ${_flash_fuzz} ${CMAKE_CURRENT_SOURCE_DIR}/flash/fuzz/FuzzDriver.cpp)
  endif()
  target_link_libraries(fuzz_flash PRIVATE kvo_flash)
  # Seconds of mutation; the seed makes a run repeatable.
  set(KVO_FUZZ_SECONDS 20 CACHE STRING "Time bound of the flash fuzz test")
  add_test(NAME flash_fuzz COMMAND fuzz_flash --seconds ${KVO_FUZZ_SECONDS} --seed 1)
  set_tests_properties(flash_fuzz PROPERTIES TIMEOUT 120 LABELS "fuzz"
    ENVIRONMENT "SYSTEMDRIVE=${PROJECT_BINARY_DIR}/testdrive")
endif()

# Benchmark (not a test): implode/explode against zlib deflate level 6/inflate.
if(KVO_BUILD_BENCHMARKS)
  find_package(benchmark QUIET)
  if(benchmark_FOUND)
    add_executable(bench_implode ${CMAKE_CURRENT_SOURCE_DIR}/flash/bench/ImplodeBench.cpp)
    target_link_libraries(bench_implode PRIVATE kvo_flash benchmark::benchmark ZLIB::ZLIB)
  endif()
endif()
