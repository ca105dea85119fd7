#!/usr/bin/env bash
# Builds the project under a sanitizer and runs its tests there.
#   address  AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer,
#            built with clang into build-asan/; the fuzz targets share that build.
#   thread   ThreadSanitizer, built with g++ into build-tsan/.
# Every test runs except the ones that drive the built plug-in binaries through the
# quelbar tool (labels tools and e2e): the tool carries a second build of JUCE that
# would double the build time, and those tests run in the normal build. Any sanitizer report
# fails the test it happens in.
# usage: scripts/sanitize.sh address|thread [extra ctest arguments]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-}"
shift || true
. "$root/scripts/sanitizer_build.sh"
sanitizer_build_settings "$kind" ||
  { echo "usage: scripts/sanitize.sh address|thread [ctest arguments]" >&2; exit 2; }
QUELBAR_BUILD_DIR="$build" bash "$root/scripts/build.sh" "${configure[@]}"

# halt_on_error: the first report ends the test process, so the test fails.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp"
# The instance soak repeats its cycles several times slower under a sanitizer (about
# 0.3 s an instance); a hundred still show leaks and races.
export QUELBAR_LIFECYCLE_CYCLES="${QUELBAR_LIFECYCLE_CYCLES:-100}"
export QUELBAR_NDI_INTERFACES=127.0.0.1
# Everything runs many times slower here: a stream's real-time thread that cannot keep
# up would spin ahead of every other thread (ten senders in the instance soak starved
# the machine for over 25 minutes). Timing is not what these runs check.
export QUELBAR_REALTIME_THREADS=0

start=$(date +%s)
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$build" --output-on-failure \
  -j "${QUELBAR_TEST_JOBS:-2}" --timeout 600 --no-tests=error "$@"
echo "sanitize ($kind): tests done in $(( $(date +%s) - start )) s"
