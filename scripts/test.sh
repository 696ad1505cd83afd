#!/usr/bin/env bash
# Configures, builds and runs every test with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${KVO_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600
