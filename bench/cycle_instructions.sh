#!/usr/bin/env bash
# Instructions per model-exchange cycle of the packed library, counted by callgrind on
# hot_path_bench: the cycle's exports' inclusive instructions divided by the cycles. The
# three-call cycle (fmi2SetTime, fmi2SetContinuousStates, fmi2GetDerivatives) by default;
# with --five the five-call cycle of a host that watches for events, which adds
# fmi2GetEventIndicators and fmi2CompletedIntegratorStep. Unlike times, the count is the same
# on a busy machine. Needs valgrind, which the CI machine does not install.
# Usage: bash bench/cycle_instructions.sh [--five] [build folder with OSC_BENCH=ON, default build]
set -euo pipefail
exports=(fmi2SetTime fmi2SetContinuousStates fmi2GetDerivatives)
filter='BM_Cycle/Oscillator1'
if [[ ${1:-} == --five ]]; then
  shift
  exports+=(fmi2GetEventIndicators fmi2CompletedIntegratorStep)
  filter='BM_Cycle/FiveCallsOscillator1'
fi
build=${1:-build}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out" "${exports[@]/#/--toggle-collect=}" \
  "$build/bench/hot_path_bench" --benchmark_filter="$filter" \
  --benchmark_min_time=0.05 >/dev/null 2>&1
total=$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
calls=$(callgrind_annotate --inclusive=yes --tree=calling "$out" 2>/dev/null |
  sed -n 's/.*> .*fmi2GetDerivatives (\([0-9,]*\)x).*/\1/p' | head -1 | tr -d ,)
echo "instructions: $total, cycles: $calls, per cycle: $(( (total + calls / 2) / calls ))"
