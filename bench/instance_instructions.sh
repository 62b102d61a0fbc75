#!/usr/bin/env bash
# Instructions per call of the life-cycle and snapshot exports of the packed library,
# counted by callgrind on instance_memory_bench: each export's inclusive instructions divided
# by its calls, one benchmark at a time. Page faults (see the bench's "faults" counter) are
# kernel work and not in these counts. Needs valgrind, which the CI machine does not install.
# Usage: bash bench/instance_instructions.sh [build folder with OSC_BENCH=ON, default build]
set -euo pipefail
build=${1:-build}
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# Inclusive instructions per call of each named export in the profile in $out.
per_call() {
  local inclusive calling
  inclusive=$(callgrind_annotate --threshold=100 --inclusive=yes "$out" 2>/dev/null)
  calling=$(callgrind_annotate --threshold=100 --inclusive=yes --tree=calling "$out" 2>/dev/null)
  for f in "$@"; do
    total=$(sed -n "s/^ *\([0-9,]*\) .*exports.cpp:$f\( \[.*\)\?$/\1/p" <<<"$inclusive" | head -1 | tr -d ,)
    calls=$(sed -n "s/.*> .*exports.cpp:$f (\([0-9]*\)x).*/\1/p" <<<"$calling" | paste -sd+ | bc)
    if [[ -n "$total" && -n "$calls" && "$calls" -gt 0 ]]; then
      printf '  %-22s %10d instructions per call (%d calls)\n' "$f" $(( (total + calls / 2) / calls )) "$calls"
    fi
  done
}

run() {
  local filter=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$out" "$build/bench/instance_memory_bench" \
    --benchmark_filter="$filter" --benchmark_min_time=0.2 >/dev/null 2>&1
  echo "$filter"
  per_call "$@"
}

run 'BM_InstantiateFree/0$' fmi2Instantiate fmi2FreeInstance
run 'BM_InstantiateFree/1$' fmi2Instantiate fmi2FreeInstance
run 'BM_TerminateResetInitialize/0$' fmi2Terminate fmi2Reset
run 'BM_TerminateResetInitialize/1$' fmi2Terminate fmi2Reset
run 'BM_Snapshot/new_again_restore:0$' fmi2GetFMUstate fmi2FreeFMUstate
run 'BM_Snapshot/new_again_restore:1$' fmi2GetFMUstate
run 'BM_Snapshot/new_again_restore:2$' fmi2SetFMUstate
