#!/usr/bin/env bash
# Builds and packs Oscillator1.fmu, then simulates it through the command-line host:
# co-simulation from 0 to 10 s with communication steps of 0.01 s unless options say
# otherwise. The results go to build/Oscillator1.csv (--csv FILE to change); the output of
# the installation and the build goes to build-logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/steps.sh
bash tools/install-deps.sh
configure() { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo; }
build() { cmake --build build -j"$(nproc)" --target fmu fmu_run; }
step "Configuring the build in build/" configure configure
step "Building Oscillator1.fmu and the command-line host" simulate-build build
case "${1:-}" in
  -h|--help) build/tools/fmu_run --help || true; exit 0 ;;
esac
build/tools/fmu_run --csv build/Oscillator1.csv "$@" build/Oscillator1.fmu
