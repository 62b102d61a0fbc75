#!/usr/bin/env bash
# Builds and packs Oscillator1.fmu, then simulates it through the command-line host:
# co-simulation from 0 to 10 s with communication steps of 0.01 s unless options say
# otherwise. The results go to build/Oscillator1.csv (--csv FILE to change).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target fmu fmu_run
case "${1:-}" in
  -h|--help) build/tools/fmu_run --help || true; exit 0 ;;
esac
build/tools/fmu_run --csv build/Oscillator1.csv "$@" build/Oscillator1.fmu
