#!/usr/bin/env bash
# The main job for a new user: build, install the plug-ins where hosts find them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUELBAR_BUILD_DIR:-$root/build}"

bash "$root/scripts/build.sh" -DQUELBAR_BUILD_TESTS=OFF -DQUELBAR_BUILD_BENCHMARKS=OFF "$@"
cmake --install "$build"

# Then show that audio really crosses the network: one plug-in to another, on loopback.
bash "$root/scripts/demo.sh" --build-dir "$build"
