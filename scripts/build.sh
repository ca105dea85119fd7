#!/usr/bin/env bash
# Configures and builds everything into build/ (or $QUELBAR_BUILD_DIR).
# Extra arguments go to the CMake configure step.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUELBAR_BUILD_DIR:-$root/build}"

# ccache keys on paths: rewriting them relative to the checkout lets a fresh clone in
# another folder reuse what an earlier build compiled.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=true
command -v ccache >/dev/null && ccache --max-size=5G >/dev/null

jobs="${QUELBAR_JOBS:-$(nproc)}"
cmake -S "$root" -B "$build" -G Ninja "$@"
start=$(date +%s)
cmake --build "$build" -j "$jobs"
echo "build: done in $(( $(date +%s) - start )) s"
