#!/usr/bin/env bash
# Builds and packs Oscillator1.fmu, then runs it through the command-line host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target fmu fmu_run
build/tools/fmu_run "$@" build/Oscillator1.fmu
