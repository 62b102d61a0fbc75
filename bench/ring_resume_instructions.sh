#!/usr/bin/env bash
# Instructions of one resume of a row matrix held in ring order (BM_RingOrderResume of
# matfile_reader_bench) at 20,000 and at 40,000 rows, counted by callgrind over the resume
# alone, and their ratio: about 2 when the cost is linear in the rows (it was about 4 while
# the held rows were rotated one place at a time). Needs valgrind, which CI does not install.
# Usage: bash bench/ring_resume_instructions.sh [build folder with OSC_BENCH=ON, default build]
set -euo pipefail
build=${1:-build}
per_resume() {  # rows
  local out total calls
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='*ResumeRing*' \
    "$build/bench/matfile_reader_bench" --benchmark_filter="BM_RingOrderResume/$1\$" \
    --benchmark_min_time=0.000001 >/dev/null 2>&1
  total=$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
  calls=$(callgrind_annotate --inclusive=yes --tree=calling "$out" 2>/dev/null |
    sed -n 's/.*> .*amatGetMatrix (\([0-9,]*\)x).*/\1/p' | head -1 | tr -d ,)
  rm -f "$out"
  echo $(( total / calls ))
}
small=$(per_resume 20000)
large=$(per_resume 40000)
echo "20000 rows: $small, 40000 rows: $large instructions per resume," \
  "ratio: $(awk -v a="$large" -v b="$small" 'BEGIN { printf "%.3f", a / b }')"
