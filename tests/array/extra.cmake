# The uploader tests against the simulated array's file servers. They link the image pipeline to send
# real drive bundles.
kvo_test_binary(test_upload array/upload kvo_flash kvo_array Qt6::Network)
# Its tests are discovered after the environment script was listed: list the script again after them.
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_kvo_env_script})

# The tests' environment with a time factor of its own.
function(kvo_scaled_environment out scale)
  set(_environment ${KVO_TEST_ENVIRONMENT})
  list(FILTER _environment EXCLUDE REGEX "^KVO_TIME_SCALE=")
  list(APPEND _environment "KVO_TIME_SCALE=${scale}")
  set(${out} "${_environment}" PARENT_SCOPE)
endfunction()

# Uploads that end by a ten-minute or 960-poll limit run with a smaller time factor of their own.
file(GLOB _long_wait_src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/array/upload-scaled/*.cpp)
add_executable(test_upload_long ${_long_wait_src} ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
target_include_directories(test_upload_long PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(test_upload_long PRIVATE kvo_flash kvo_array Qt6::Network GTest::gtest GTest::gmock)
kvo_scaled_environment(_long_wait_environment 0.002)
gtest_discover_tests(test_upload_long DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
set(_long_wait_script "${CMAKE_CURRENT_BINARY_DIR}/kvo_long_wait_environment.cmake")
file(WRITE ${_long_wait_script}
  "foreach(_t IN LISTS test_upload_long_TESTS)\n  set_tests_properties(\"\${_t}\" PROPERTIES ENVIRONMENT \"${_long_wait_environment}\" LABELS test_upload_long TIMEOUT 300)\nendforeach()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_long_wait_script})

# The benchmark of an inventory as the answer grows (not a test).
if(KVO_BUILD_BENCHMARKS)
  find_package(benchmark QUIET)
  if(benchmark_FOUND)
    add_executable(bench_inventory ${CMAKE_CURRENT_SOURCE_DIR}/array/bench/InventoryBench.cpp)
    target_include_directories(bench_inventory PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/array
      ${CMAKE_CURRENT_SOURCE_DIR}/support)
    target_link_libraries(bench_inventory PRIVATE kvo_array benchmark::benchmark Qt6::Network)
  endif()
endif()

# Bounded fuzz run of the progress-document parse (a few seconds; the sanitizer build runs it too).
set(KVO_PROGRESS_FUZZ_SECONDS 3 CACHE STRING "Time bound of the progress-document fuzz test in seconds")
add_executable(fuzz_progress ${CMAKE_CURRENT_SOURCE_DIR}/array/fuzz/ProgressFuzz.cpp)
target_link_libraries(fuzz_progress PRIVATE kvo_array)
add_test(NAME upload_progress_fuzz COMMAND fuzz_progress --seconds ${KVO_PROGRESS_FUZZ_SECONDS} --seed 1)
set_tests_properties(upload_progress_fuzz PROPERTIES TIMEOUT 60 LABELS fuzz ENVIRONMENT "${KVO_TEST_ENVIRONMENT}")

# The simulated array's file servers and code load, beside the other self-tests of the simulator.
add_test(NAME ArraySimulator.FileTransfer
  COMMAND /usr/bin/python3 -m unittest discover -s ${PROJECT_SOURCE_DIR}/tools/array-sim -p "file_transfer_test.py")
set_tests_properties(ArraySimulator.FileTransfer PROPERTIES ENVIRONMENT "${KVO_TEST_ENVIRONMENT}" TIMEOUT 120)

# Benchmark (not a test): uploads of 64 MiB over SFTP and FTP against the curl command-line tool.
if(KVO_BUILD_BENCHMARKS)
  add_executable(bench_upload ${CMAKE_CURRENT_SOURCE_DIR}/array/bench/UploadBench.cpp)
  target_link_libraries(bench_upload PRIVATE kvo_array)
  # Benchmark (not a test): the array client against a hostile peer over TELNET (streams before the banner, a
  # 300 MB line, an endless answer, a trickle, option requests it never reads) and the simulated array over
  # HTTPS (an endless answer, a trickle).
  add_executable(bench_telnet ${CMAKE_CURRENT_SOURCE_DIR}/array/bench/TelnetBench.cpp)
  target_include_directories(bench_telnet PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/array
    ${CMAKE_CURRENT_SOURCE_DIR}/support)
  target_link_libraries(bench_telnet PRIVATE kvo_array Qt6::Network)
endif()

# The TELNET long-line tests read a line past 1 MiB before the banner, within the 20 s connect time-out: at the
# tests' factor that is 1 s, four times what the sanitizer build takes to read the line. They run with 0.5.
kvo_scaled_environment(_long_line_environment 0.5)
set(_long_line_script "${CMAKE_CURRENT_BINARY_DIR}/kvo_long_line_environment.cmake")
file(WRITE ${_long_line_script}
  "foreach(_t IN LISTS test_array_TESTS)\n  if(_t MATCHES \"TelnetLongLine\")\n    set_tests_properties(\"\${_t}\" PROPERTIES ENVIRONMENT \"${_long_line_environment}\")\n  endif()\nendforeach()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_long_line_script})

# Tests of the array client's bounds whose time factor is their own: the tests whose names match the pattern.
function(kvo_scaled_array_tests name pattern scale)
  kvo_scaled_environment(_environment ${scale})
  set(_script "${CMAKE_CURRENT_BINARY_DIR}/kvo_${name}_environment.cmake")
  file(WRITE ${_script}
    "foreach(_t IN LISTS test_array_TESTS)\n  if(_t MATCHES \"${pattern}\")\n    set_tests_properties(\"\${_t}\" PROPERTIES ENVIRONMENT \"${_environment}\")\n  endif()\nendforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_script})
endfunction()

# The command-ceiling tests wait for ten times the 60 s of silence a command may have: at the tests' factor
# that is 30 s. They run with 0.02 (12 s); the 20 s connect time-out is then 400 ms, still over ten times the
# log-in's time in the sanitizer build.
kvo_scaled_array_tests(ceiling "CommandCeiling" 0.02)
# The unread-output tests must fill the system's buffers before a time-out ends the operation: at 0.5 the
# connect time-out (10 s) is over ten times what the sanitizer build takes.
kvo_scaled_array_tests(unread_output "TelnetUnreadOutput" 0.5)
# A session closed under a waiting operation must end it before the connect time-out would: at the tests'
# factor that is 1 s, two to five times what the sanitizer build takes beside eight busy loops. They run with
# 0.5 (10 s).
kvo_scaled_array_tests(closed_session "TelnetClosedSession" 0.5)
# The answer-bound tests read 32 MiB and log up to a million lines: the sanitizer build takes seconds for a
# piece of one-character lines and half a minute for the whole answer, and the log-in-text test reads 1 MiB of
# them before the banner. They run unscaled, so that the 60 s silence, the 600 s ceiling and the 20 s connect
# time-out stay over ten times that.
kvo_scaled_array_tests(answer_bound "TelnetLogInText|AnswerBound" 1)
