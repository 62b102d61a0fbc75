#!/usr/bin/env bash
# Instructions of the co-simulation run of cosim_bench (10,000 communication steps, both
# outputs read after each) through the packed library and with the solver called directly,
# counted by callgrind over the stepping alone (start-up and shut-down excluded), and their
# ratio. Like bench/cycle_instructions.sh it needs valgrind, which CI does not install.
# Usage: bash bench/cosim_instructions.sh [build folder with OSC_BENCH=ON, default build]
set -euo pipefail
build=${1:-build}
count() {  # benchmark filter, function whose inclusive instructions are counted
  local out
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="$2" \
    "$build/bench/cosim_bench" --benchmark_filter="$1" --benchmark_min_time=0.000001 \
    >/dev/null 2>&1
  callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'
  rm -f "$out"
}
library=$(count 'BM_CoSimulationThroughLibrary' '*steps_through_library*')
direct=$(count 'BM_SolverDirectly' '*steps_directly*')
echo "library: $library, direct: $direct, ratio: $(awk -v a="$library" -v b="$direct" 'BEGIN { printf "%.3f", a / b }')"
