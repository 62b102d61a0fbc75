#!/usr/bin/env bash
# Installs the Debian packages that building and testing need; quick when they are there.
# The package manager's output goes to build-logs/install-deps.log and is shown only when
# the installation fails.
set -euo pipefail
cd "$(dirname "$0")/.."
packages=(cmake make g++ libsundials-dev liblapack-dev libblas-dev uthash-dev
          googletest libgtest-dev libgmock-dev libbenchmark-dev python3-scipy unzip locales
          clang libclang-rt-dev llvm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
install() {
  $sudo_cmd apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
}
source tools/steps.sh
step "Installing ${#missing[@]} missing Debian packages" install-deps install
