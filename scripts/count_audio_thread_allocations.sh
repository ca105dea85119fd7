#!/usr/bin/env bash
# Counts the heap allocations the built Receiver makes on the host's audio thread: a
# 48 kHz source from `quelbar send` played into `quelbar host` at the given rate, with
# the allocation tracer preloaded into the host. Prints the tracer's count and the RMS
# the receiver played (non-zero: it was connected). QUELBAR_ALLOC_TRACE_BACKTRACE=1 adds
# the stack of every allocation counted.
# usage: scripts/count_audio_thread_allocations.sh [host rate (44100)] [build folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${2:-$root/build}"
rate="${1:-44100}"
name="allocation count $$ $rate"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export QUELBAR_NDI_INTERFACES=127.0.0.1 QUELBAR_NDI_RUNTIME_DIR="$build/runtime" HOME="$work"
"$build/tools/quelbar" send --name "$name" --seconds 14 --rate 48000 --frame 1024 >"$work/send.log" 2>&1 &
sender=$!
sleep 3
QUELBAR_ALLOC_TRACE_BACKTRACE=${QUELBAR_ALLOC_TRACE_BACKTRACE:-} LD_PRELOAD="$build/tools/libquelbar_alloc_trace.so" "$build/tools/quelbar" host run \
  "$build/plugins/quelbar_receiver_artefacts/RelWithDebInfo/VST3/QUELBAR Receiver.vst3" \
  --realtime --rate "$rate" --seconds 6 --name "$name" 2>"$work/host.err" >"$work/run.json" || cat "$work/host.err" >&2
if [ "${QUELBAR_ALLOC_TRACE_BACKTRACE:-}" = 1 ]; then cat "$work/host.err"; else grep alloc_trace "$work/host.err"; fi
python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print('played RMS', d['output_rms'], 'from', d['state_json']['dev_name'])" "$work/run.json"
kill "$sender" 2>/dev/null || true
wait "$sender" 2>/dev/null || true
