#!/usr/bin/env bash
# Installs the Debian packages that building and testing need; quick when they are there.
set -euo pipefail
packages=(cmake make g++ libsundials-dev liblapack-dev libblas-dev uthash-dev
          googletest libgtest-dev libgmock-dev libbenchmark-dev python3-scipy unzip locales
          clang libclang-rt-dev llvm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
