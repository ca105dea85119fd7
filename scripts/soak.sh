#!/usr/bin/env bash
# The soak test: a long take through both plug-ins, every sample checked.
#
# A transmitter plug-in, hosted headless at real-time pace (48 kHz, stereo), sends the
# counter signal (every sample encodes its own index, differently on each channel)
# under a sender name; a receiver plug-in in a second process finds that name and
# records what it plays; a third process receives the same stream and counts the
# samples the network lost. At the end the recording is checked sample by sample:
# after the leading silence every sample of every channel must continue the sequence
# exactly, up to the end. The report gives the samples verified, lost, repeated,
# altered and the dropouts. The exit code is 1 on any fault.
#
# Each host can run its audio device on a clock of its own, P ppm fast (negative: slow)
# against this machine's, as two sound cards do. Then the receiver converts the rate to
# hold its delay, so no sample arrives bit for bit: the transmitter sends a gated 997 Hz
# tone instead, and the report checks that every burst arrived without a dropout, clean
# (90 dB SNR in every 100-ms window) and at the latency it started with.
#
# Everything stays on this machine: discovery uses loopback only. The recording
# (about 23 MB a minute) lives in a temporary folder that is removed at the end.
#
# usage: scripts/soak.sh [--minutes M | --seconds S] [--sender-clock-ppm P]
#                        [--receiver-clock-ppm P] [--build-dir DIR]   (10 minutes, one clock)
# Its ten-minute figures for this machine are kept in docs/testing.md.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUELBAR_BUILD_DIR:-$root/build}"
seconds=600
sender_ppm=0
receiver_ppm=0

whole_seconds() {  # a positive number of minutes or seconds, as whole seconds
  awk -v v="$1" -v f="$2" 'BEGIN { if (v !~ /^[0-9]*\.?[0-9]+$/) exit 1; s = int(v * f + 0.5); if (s < 1) exit 1; print s }'
}
ppm() {  # a number of ppm within the host's range
  awk -v v="$1" 'BEGIN { if (v !~ /^[-+]?[0-9]*\.?[0-9]+$/ || v < -50000 || v > 50000) exit 1; print v + 0 }'
}
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) seconds="$(whole_seconds "${2:?--minutes expects a value}" 60)" ||
                 { echo "soak: --minutes expects a positive number" >&2; exit 2; }; shift 2 ;;
    --seconds) seconds="$(whole_seconds "${2:?--seconds expects a value}" 1)" ||
                 { echo "soak: --seconds expects a positive number" >&2; exit 2; }; shift 2 ;;
    --sender-clock-ppm) sender_ppm="$(ppm "${2:?--sender-clock-ppm expects a value}")" ||
                 { echo "soak: --sender-clock-ppm expects a number of ppm from -50000 to 50000" >&2; exit 2; }; shift 2 ;;
    --receiver-clock-ppm) receiver_ppm="$(ppm "${2:?--receiver-clock-ppm expects a value}")" ||
                 { echo "soak: --receiver-clock-ppm expects a number of ppm from -50000 to 50000" >&2; exit 2; }; shift 2 ;;
    --build-dir) build="${2:?--build-dir expects a value}"; shift 2 ;;
    -h|--help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "soak: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
[ "$seconds" -ge 5 ] || { echo "soak: the take must last at least 5 seconds" >&2; exit 2; }

script_name=soak
. "$root/scripts/quelbar_parts.sh"

name="QUELBAR Soak $$"
if [ "$sender_ppm" = "$receiver_ppm" ]; then
  signal=(--signal counter)
  echo "soak: $seconds s of the counter signal, 48 kHz stereo, from the transmitter to the receiver as '$name'"
else
  signal=(--tone 997 --gate 0.5)
  echo "soak: $seconds s of a gated 997 Hz tone, 48 kHz stereo, from the transmitter (clock $sender_ppm ppm)" \
       "to the receiver (clock $receiver_ppm ppm) as '$name'"
fi

# The transmitter outlives the others; the receiver needs a second or two to discover
# and connect before its recording holds the signal, and records a little longer than
# the network monitor listens.
"$tool" host run "$transmitter" --realtime --rate 48000 --channels 2 --seconds $((seconds + 8)) --name "$name" \
  --clock-ppm "$sender_ppm" "${signal[@]}" >"$work/transmitter.json" 2>"$work/transmitter.err" &
pids+=($!)
"$tool" host run "$receiver" --realtime --rate 48000 --channels 2 --seconds $((seconds + 3)) --name "$name" \
  --clock-ppm "$receiver_ppm" --output-wav "$work/receiver.wav" >"$work/receiver.json" 2>"$work/receiver.err" &
pids+=($!)
"$tool" receive "$name" --wait 30 --seconds "$seconds" --json >"$work/stream.json" 2>"$work/stream.err" &
monitor=$!

started=$SECONDS
next_report=60
while kill -0 "$monitor" 2>/dev/null; do
  sleep 1
  if [ $((SECONDS - started)) -ge "$next_report" ] && [ "$next_report" -lt "$seconds" ]; then
    echo "soak: $((next_report / 60)) of $(((seconds + 59) / 60)) minutes"
    next_report=$((next_report + 60))
  fi
done
monitor_status=0
wait "$monitor" || monitor_status=$?

status=0
for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
pids=()
if [ "$status" -ne 0 ] || [ "$monitor_status" -ne 0 ]; then
  echo "soak: a part of the soak failed:" >&2
  cat "$work/transmitter.err" "$work/receiver.err" "$work/stream.err" >&2
  exit 1
fi

if [ "$sender_ppm" = "$receiver_ppm" ]; then
  "$tool" analyze --counter "$work/receiver.wav" --stream "$work/stream.json"
else
  "$tool" analyze "$work/receiver.wav" --sender-run "$work/transmitter.json" --receiver-run "$work/receiver.json" \
    --stream "$work/stream.json"
fi
