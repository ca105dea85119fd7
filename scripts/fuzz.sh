#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for a bounded
# time on a scratch copy of its seeds. Any crash, leak, hang or allocation over the
# caps fails the run. Usage: scripts/fuzz.sh [seconds per target, default 30]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUELBAR_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-30}"

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUELBAR_BUILD_PLUGINS=OFF -DQUELBAR_BUILD_FUZZ=ON -DQUELBAR_BUILD_TESTS=OFF -DQUELBAR_BUILD_BENCHMARKS=OFF >/dev/null
targets=(runtime_frame_decoder metadata_reader config_reader)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/%/_fuzz}"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
status=0
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target"
  cp "$root/fuzz/corpus/$target/"* "$scratch/$target/"
  log="$scratch/$target.log"
  if "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -malloc_limit_mb=256 \
       -artifact_prefix="$scratch/$target-" "$scratch/$target" >"$log" 2>&1; then
    echo "fuzz: $target ok: $(grep -E '^#[0-9]+.*DONE' "$log" | tail -1)"
  else
    echo "fuzz: $target FAILED"; tail -30 "$log"; status=1
  fi
done
exit $status
