#!/usr/bin/env bash
# Checks the runtime's house style, builds everything and runs every test: the normal
# build's tests first, then the tests again under AddressSanitizer +
# UndefinedBehaviorSanitizer and under ThreadSanitizer, then each fuzz target for a
# bounded time.
# Editors and windows need a display: the tests run under a virtual X server.
# Network tests use loopback only.
# usage: scripts/test.sh [--quick]   (--quick: the normal build's tests only)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUELBAR_BUILD_DIR:-$root/build}"
quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

overall=$(date +%s)
bash "$root/scripts/format_check.sh"
# Tests and benchmarks on explicitly: the main job may have configured the same build
# folder without them.
bash "$root/scripts/build.sh" -DQUELBAR_BUILD_TESTS=ON -DQUELBAR_BUILD_BENCHMARKS=ON
export QUELBAR_NDI_INTERFACES=127.0.0.1
start=$(date +%s)
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$build" --output-on-failure -j "${QUELBAR_TEST_JOBS:-2}" --timeout 300 --no-tests=error
echo "tests: done in $(( $(date +%s) - start )) s"
[ "$quick" -eq 1 ] && exit 0

bash "$root/scripts/sanitize.sh" address
bash "$root/scripts/sanitize.sh" thread
bash "$root/scripts/fuzz.sh" "${QUELBAR_FUZZ_SECONDS:-30}"
echo "all tests: done in $(( $(date +%s) - overall )) s"
