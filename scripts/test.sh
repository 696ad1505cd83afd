#!/usr/bin/env bash
# Configures, builds and runs every test with ctest; then the same suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer (skip that second pass with KVO_SKIP_SANITIZE=1). KVO_WARNINGS_AS_ERRORS=1
# builds both passes with warnings as errors (CI does); it is passed on every configure, so a build folder
# configured before follows it too.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
werror=OFF
if [ "${KVO_WARNINGS_AS_ERRORS:-0}" = 1 ]; then
  werror=ON
fi

build=${KVO_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVO_WARNINGS_AS_ERRORS=$werror
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600

if [ "${KVO_SKIP_SANITIZE:-0}" != 1 ]; then
  asan=${KVO_SANITIZE_BUILD_DIR:-build-asan}
  cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVO_SANITIZE=ON -DKVO_BUILD_BENCHMARKS=OFF \
    -DKVO_WARNINGS_AS_ERRORS=$werror
  cmake --build "$asan" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$asan" --output-on-failure -j "$jobs" --timeout 900
fi
