#!/usr/bin/env bash
# Builds everything and runs every test: a normal build, the address and thread sanitizer
# builds, then the file readers, writers and string functions under libFuzzer for a bounded
# time. Each stage says in one line what it is doing; the tools' output goes to build-logs/
# and is shown only when a stage fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/steps.sh
bash tools/install-deps.sh
jobs=${OSC_JOBS:-$(nproc)}

configure() { local dir=$1; shift; cmake -S . -B "$dir" "$@"; }
step "Configuring the normal build in build/" configure configure build \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSC_BENCH=ON
step "Building the library, the FMU, the tests and the benchmarks" build cmake --build build -j"$jobs"
tests "Running the tests" build

step "Configuring the address-sanitizer build in build-asan/" configure-asan configure build-asan \
  -DCMAKE_BUILD_TYPE=Debug -DOSC_SANITIZE=ON
step "Building it" build-asan cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
tests "Running the tests under the address and undefined-behaviour sanitizers" build-asan
unset ASAN_OPTIONS UBSAN_OPTIONS

# Instances driven from several threads at once, hosts that call back into the library or
# fork, and the process-wide pieces (locks across a fork, the processor clock, appends to one
# matrix file from threads and processes) under ThreadSanitizer: the library, the tests that
# load it and the tests of those pieces, each built apart for this stage. clang's, since
# gcc's cannot follow a child forked from a process with threads that starts threads of its
# own (the forked children here do).
step "Configuring the thread-sanitizer build in build-tsan/" configure-tsan configure build-tsan \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSC_SANITIZE_THREADS=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
step "Building its threaded tests" build-tsan \
  cmake --build build-tsan -j"$jobs" --target packed_library_concurrency_tests process_tests
export TSAN_OPTIONS=halt_on_error=1:die_after_fork=0
step "Running threads and forks under the thread sanitizer" tsan-tests sh -c '
  build-tsan/tests/packed_library_concurrency_tests && build-tsan/tests/process_tests'
unset TSAN_OPTIONS

# Fuzzing: each target runs from its seeds for a bounded time, all at once (one target a
# core), under the address and undefined-behaviour sanitizers: the readers of matrix files
# and strings, the writer and the models' append read back, trajectory files, text matrix
# files built from parts, the cached line reader with files rewritten under it, and the
# String() conversions against the C library. Any crash, leak, timeout, out-of-memory or
# failed check fails the run; the input that found it is kept in build-fuzz/findings. A
# smaller quarantine of freed blocks keeps what the sanitizer holds back from counting
# against the memory limit.
fuzz_seconds=${OSC_FUZZ_SECONDS:-25}
step "Configuring the fuzzing build in build-fuzz/" configure-fuzz configure build-fuzz \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSC_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
step "Building the fuzz targets" build-fuzz cmake --build build-fuzz -j"$jobs" --target fuzz_targets
rm -rf build-fuzz/corpus build-fuzz/findings
mkdir -p build-fuzz/findings
pids=()
# The targets are those tests/fuzz/fuzz_targets.cmake lists; the build writes them out.
mapfile -t targets < build-fuzz/tests/fuzz/fuzz_targets.txt
echo "Fuzzing ${#targets[@]} targets at once for ${fuzz_seconds} s each (logs: build-fuzz/<target>.log):"
for target in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$target"
  ASAN_OPTIONS=quarantine_size_mb=64 build-fuzz/tests/fuzz/$target -max_total_time="$fuzz_seconds" -rss_limit_mb=512 -timeout=10 \
    -max_len=16384 -artifact_prefix="build-fuzz/findings/$target-" \
    "build-fuzz/corpus/$target" "build-fuzz/tests/fuzz/seeds/$target" >"build-fuzz/$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then
    echo "  ${targets[$i]}: $(grep -o 'Done [0-9]* runs' "build-fuzz/${targets[$i]}.log"), no finding"
  else
    echo "  ${targets[$i]}: FAILED"
    tail -n 60 "build-fuzz/${targets[$i]}.log"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "Every build and every test passed."
exit $failed
