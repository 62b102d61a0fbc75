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

# Inclusive instructions per call of each named export in the profile in $out: the entry of
# the export with the most inclusive instructions, divided by the calls its callers made.
per_call() {
  callgrind_annotate --threshold=100 --inclusive=yes --tree=caller "$out" 2>/dev/null |
    python3 -c '
import re, sys
names = sys.argv[1:]
best = {}
calls = 0
for line in sys.stdin:
    m = re.match(r"\s*([\d,]+) \([^)]*\)\s+([<*>])\s+(.*)", line)
    if not m:
        calls = 0 if not line.strip() else calls
        continue
    value, kind, rest = int(m.group(1).replace(",", "")), m.group(2), m.group(3)
    if kind == "<":
        c = re.search(r"\(([\d,]+)x\)", rest)
        calls += int(c.group(1).replace(",", "")) if c else 0
    elif kind == "*":
        for f in names:
            if re.search(r"exports\.cpp:%s( \[.*\])?$" % f, rest) and calls:
                if value > best.get(f, (0, 0))[0]:
                    best[f] = (value, calls)
        calls = 0
for f in names:
    if f in best:
        value, n = best[f]
        print("  %-22s %10d instructions per call (%d calls)" % (f, round(value / n), n))
' "$@"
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
