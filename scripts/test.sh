#!/usr/bin/env bash
# Builds everything and runs every test. Editors and windows need a display: the
# tests run under a virtual X server. Network tests use loopback only.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUELBAR_BUILD_DIR:-$root/build}"

bash "$root/scripts/build.sh" "$@"
export QUELBAR_NDI_INTERFACES=127.0.0.1
start=$(date +%s)
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$build" --output-on-failure -j "${QUELBAR_TEST_JOBS:-2}" --timeout 300
echo "tests: done in $(( $(date +%s) - start )) s"
