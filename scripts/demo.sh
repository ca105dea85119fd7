#!/usr/bin/env bash
# The live demo: audio really crosses the network, from one plug-in to another.
#
# A transmitter plug-in, hosted headless at real-time pace in one process, sends a
# 1 kHz test tone (on 0.5 s, off 0.5 s) under a sender name. A receiver plug-in in a
# second process finds that name on the network, plays the stream and records its
# output. A third process receives the same stream and counts frames and lost
# samples. At the end a short report: the source as discovered, its format, the
# end-to-end latency against the design's figure, level and frequency received, and
# the samples lost. The exit code is 1 when the audio did not arrive intact.
#
# Everything stays on this machine: discovery uses loopback only.
#
# usage: scripts/demo.sh [--seconds S] [--build-dir DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUELBAR_BUILD_DIR:-$root/build}"
seconds=6

while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="${2:?--seconds expects a value}"; shift 2 ;;
    --build-dir) build="${2:?--build-dir expects a value}"; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
case "$seconds" in ''|*[!0-9]*) echo "demo: --seconds expects a whole number of seconds" >&2; exit 2 ;; esac
[ "$seconds" -ge 3 ] || { echo "demo: --seconds must be at least 3" >&2; exit 2; }

script_name=demo
. "$root/scripts/quelbar_parts.sh"

name="QUELBAR Demo $$"
echo "demo: the transmitter sends a 1 kHz tone, 0.5 s on / 0.5 s off, as '$name';"
echo "demo: the receiver looks for '$name' and records what it plays, for about $seconds s"

# The transmitter outlives the others; the receiver needs a second or two to
# discover and connect before its recording holds sound.
"$tool" host run "$transmitter" --realtime --seconds $((seconds + 5)) --name "$name" \
  --tone 1000 --gate 0.5 >"$work/transmitter.json" 2>"$work/transmitter.err" &
pids+=($!)
"$tool" host run "$receiver" --realtime --seconds $((seconds + 2)) --name "$name" \
  --output-wav "$work/receiver.wav" >"$work/receiver.json" 2>"$work/receiver.err" &
pids+=($!)

# The progress: live levels of the stream as a third receiver sees it.
monitor_status=0
"$tool" receive "$name" --wait 10 --seconds "$seconds" --levels --json >"$work/stream.json" || monitor_status=$?

status=0
for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
pids=()
if [ "$status" -ne 0 ] || [ "$monitor_status" -ne 0 ]; then
  echo "demo: a part of the demo failed:" >&2
  cat "$work/transmitter.err" "$work/receiver.err" >&2
  exit 1
fi

"$tool" analyze "$work/receiver.wav" --sender-run "$work/transmitter.json" \
  --receiver-run "$work/receiver.json" --stream "$work/stream.json"
