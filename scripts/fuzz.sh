#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer;
# the same build-asan/ as scripts/sanitize.sh address) and runs each for a bounded time
# on a scratch copy of its seeds. Any crash, leak, hang or allocation over the caps
# fails the run; the findings are kept in build-asan/fuzz-findings/.
# usage: scripts/fuzz.sh [seconds per target, default 30]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-30}"

export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
. "$root/scripts/sanitizer_build.sh"
sanitizer_build_settings address
cmake -S "$root" -B "$build" -G Ninja "${configure[@]}" >/dev/null
targets=(runtime_frame_decoder metadata_reader config_reader network_settings saved_state_restore)
cmake --build "$build" -j "${QUELBAR_JOBS:-$(nproc)}" --target "${targets[@]/%/_fuzz}"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
findings="$build/fuzz-findings"
mkdir -p "$findings"
status=0
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target"
  cp "$root/fuzz/corpus/$target/"* "$scratch/$target/"
  # The network settings are a JSON file too: config.json's seeds start it off as well.
  [ "$target" = network_settings ] && cp "$root/fuzz/corpus/config_reader/"* "$scratch/$target/"
  log="$scratch/$target.log"
  # -malloc_limit_mb: no single allocation may exceed what our caps allow.
  if "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -malloc_limit_mb=256 \
       -rss_limit_mb=2048 -artifact_prefix="$findings/$target-" "$scratch/$target" >"$log" 2>&1; then
    echo "fuzz: $target ok: $(grep -E '^#[0-9]+.*DONE' "$log" | tail -1)"
  else
    echo "fuzz: $target FAILED"; tail -40 "$log"; status=1
  fi
done
exit $status
