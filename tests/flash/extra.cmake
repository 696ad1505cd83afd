# Extra targets of the flash tests: the fuzz test, the benchmarks of implode and explode and of bundling,
# and the peak-memory check of bundling a large image. The sanitizer run is the whole build with KVO_SANITIZE.

# Fuzz test of explode, the block reader and implode/explode round trips, bounded in time. By default a
# seeded mutation driver; with clang and KVO_LIBFUZZER the same target is built for libFuzzer.
option(KVO_LIBFUZZER "Build the flash fuzz target with libFuzzer (clang only)" OFF)
set(KVO_FUZZ_SECONDS 20 CACHE STRING "Time bound of the flash fuzz test in seconds")
set(_fuzz_dir ${CMAKE_CURRENT_SOURCE_DIR}/flash/fuzz)
if(KVO_LIBFUZZER AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_flash ${_fuzz_dir}/FlashFuzz.cpp)
  target_compile_options(fuzz_flash PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_flash PRIVATE -fsanitize=fuzzer)
  set(_fuzz_args -max_total_time=${KVO_FUZZ_SECONDS} -seed=1 -max_len=30000)
else()
  add_executable(fuzz_flash ${_fuzz_dir}/FlashFuzz.cpp ${_fuzz_dir}/FuzzDriver.cpp)
  set(_fuzz_args --seconds ${KVO_FUZZ_SECONDS} --seed 1)
endif()
target_link_libraries(fuzz_flash PRIVATE kvo_flash)
add_test(NAME flash_fuzz COMMAND fuzz_flash ${_fuzz_args})
set_tests_properties(flash_fuzz PROPERTIES TIMEOUT 300 LABELS fuzz ENVIRONMENT "${KVO_TEST_ENVIRONMENT}")

# Benchmark (not a test): implode/explode against zlib deflate level 6/inflate.
if(KVO_BUILD_BENCHMARKS)
  find_package(benchmark QUIET)
  if(benchmark_FOUND)
    add_executable(bench_implode ${CMAKE_CURRENT_SOURCE_DIR}/flash/bench/ImplodeBench.cpp)
    target_link_libraries(bench_implode PRIVATE kvo_flash benchmark::benchmark ZLIB::ZLIB)
  endif()
  # Bundling an 18 MiB image against EVP decryption plus a copy of the same file.
  add_executable(bench_bundle ${CMAKE_CURRENT_SOURCE_DIR}/flash/bench/BundleBench.cpp)
  target_link_libraries(bench_bundle PRIVATE kvo_flash OpenSSL::Crypto)
endif()

# Peak memory of bundling an 18 MiB image (below 1.5 times the image size; ten under AddressSanitizer).
add_executable(bundle_peak_memory ${CMAKE_CURRENT_SOURCE_DIR}/flash/bench/BundlePeakMemory.cpp)
target_link_libraries(bundle_peak_memory PRIVATE kvo_flash OpenSSL::Crypto)
add_test(NAME flash_bundle_peak_memory COMMAND bundle_peak_memory)
set_tests_properties(flash_bundle_peak_memory PROPERTIES TIMEOUT 120 ENVIRONMENT "${KVO_TEST_ENVIRONMENT}")
