#!/usr/bin/env bash
# Builds everything and runs every test. Editors and windows need a display: the
# tests run under a virtual X server. Network tests use loopback only.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUELBAR_BUILD_DIR:-$root/build}"

# Tests and benchmarks on explicitly: the main job may have configured the same build
# folder without them.
bash "$root/scripts/build.sh" -DQUELBAR_BUILD_TESTS=ON -DQUELBAR_BUILD_BENCHMARKS=ON "$@"
export QUELBAR_NDI_INTERFACES=127.0.0.1
start=$(date +%s)
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$build" --output-on-failure -j "${QUELBAR_TEST_JOBS:-2}" --timeout 300 --no-tests=error
echo "tests: done in $(( $(date +%s) - start )) s"
