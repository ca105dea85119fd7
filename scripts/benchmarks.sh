#!/usr/bin/env bash
# Builds the benchmarks and runs every one of them, then prints one table of the
# ratios each measures against a baseline taken in the same run, with the build type;
# then the end-to-end CPU of one stream against zita-njbridge (scripts/cpu_benchmark.sh,
# on the plug-ins and tool of the normal build in build/, about 12 minutes).
#
# usage: scripts/benchmarks.sh [--build-dir DIR]
#   Without --build-dir: $QUELBAR_BUILD_DIR as it is configured, when that is set;
#   otherwise a Release build of the libraries (no plug-in binaries) in build-release/
#   (or $QUELBAR_RELEASE_BUILD_DIR).
# Its two tables, with what they show, are kept in docs/benchmarks.md.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build="${2:?--build-dir expects a value}"; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "benchmarks: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
jobs="${QUELBAR_JOBS:-$(nproc)}"

if [ -z "$build" ] && [ -n "${QUELBAR_BUILD_DIR:-}" ]; then build="$QUELBAR_BUILD_DIR"; fi
if [ -z "$build" ]; then
  build="${QUELBAR_RELEASE_BUILD_DIR:-$root/build-release}"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUELBAR_BUILD_PLUGINS=ON -DQUELBAR_BUILD_BINARIES=OFF -DQUELBAR_BUILD_TESTS=OFF \
    -DQUELBAR_BUILD_BENCHMARKS=ON >/dev/null
fi
[ -f "$build/CMakeCache.txt" ] || { echo "benchmarks: $build is not a configured build" >&2; exit 1; }
cmake --build "$build" -j "$jobs" >/dev/null
build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")"

mapfile -t programs < <(find "$build/benchmarks" -type f -perm -u+x -name '*_benchmarks' | sort)
[ ${#programs[@]} -gt 0 ] || { echo "benchmarks: none built in $build/benchmarks (is Google Benchmark installed?)" >&2; exit 1; }

# Benchmarks that open sockets stay on this machine.
export QUELBAR_NDI_INTERFACES=127.0.0.1
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for program in "${programs[@]}"; do
  name="$(basename "$program")"
  echo "benchmarks: running $name" >&2
  "$program" --benchmark_out="$out/$name.json" --benchmark_out_format=json >"$out/$name.txt" 2>&1 ||
    { cat "$out/$name.txt" >&2; echo "benchmarks: $name failed" >&2; exit 1; }
done

# Two ways a program reports a ratio: a printed line "subject / baseline = 1.23x
# (target <= 2.0x)", or a counter named "ratio_..." or "..._ratio_..." in its JSON output.
echo
echo "Benchmark ratios (build type: ${build_type:-unknown}, $(uname -m), $(nproc) cores)"
printf '%-18s %-48s %9s  %s\n' "program" "measure" "ratio" "target"
for program in "${programs[@]}"; do
  name="$(basename "$program")"
  awk -v program="$name" '
    / \/ .* = *[0-9.]+x/ {
      at = index($0, "=")
      measure = substr($0, 1, at - 1); gsub(/^ +| +$/, "", measure); gsub(/ +/, " ", measure)
      rest = substr($0, at + 1); ratio = rest; sub(/x.*/, "", ratio); gsub(/ /, "", ratio)
      target = ""; if (match(rest, /target [^)]*/)) target = substr(rest, RSTART + 7, RLENGTH - 7)
      printf "%-18s %-48s %9s  %s\n", program, measure, ratio "x", target
    }' "$out/$name.txt"
  awk -v program="$name" '
    BEGIN {
      # The programs state these targets in their header comments.
      goal["ratio_to_1pct_target"] = "<= 1.0x"; goal["mean_ratio_to_frame"] = "< 0.05x"
      goal["p99_ratio_to_frame"] = "(spread)"; goal["max_ratio_to_frame"] = "(spread)"
      goal["ratio_to_64_target"] = ">= 1.0x"
      goal["transmitter_ratio_to_memcpy"] = "<= 2.0x"; goal["receiver_ratio_to_memcpy"] = "<= 2.0x"
    }
    /"name":/ { bench = $0; sub(/.*"name": *"/, "", bench); sub(/".*/, "", bench); sub(/\/iterations.*/, "", bench) }
    /"([a-z0-9_]*_)?ratio_[a-z0-9_]*":/ {
      counter = $0; sub(/^ *"/, "", counter); sub(/".*/, "", counter)
      value = $0; sub(/.*: */, "", value); sub(/,$/, "", value)
      printf "%-18s %-48s %8.3fx  %s\n", program, bench " " counter, value, goal[counter]
    }' "$out/$name.json"
done

# End to end: whole processes carrying one stream, against zita-njbridge in the same
# run. It needs the built tool and plug-ins, which the Release build above leaves out.
parts_build="$build"
[ -x "$build/tools/quelbar" ] || parts_build="$root/build"
echo
bash "$root/scripts/cpu_benchmark.sh" --build-dir "$parts_build"
