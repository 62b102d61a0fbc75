#!/usr/bin/env bash
# Builds everything and runs every test: a normal build, then the sanitizer builds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSC_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DOSC_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"
# Instances driven from several threads at once, and hosts that call back into the library,
# under ThreadSanitizer: the library and the tests that load it.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSC_SANITIZE_THREADS=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target integration_tests
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/integration_tests \
  --gtest_filter='*InstancesInParallelThreads*:*LoggerThatEvaluates*:*CallbackRecord*'
