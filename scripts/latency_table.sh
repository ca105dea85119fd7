#!/usr/bin/env bash
# The latency table: every network latency choice at the host block sizes DAWs use,
# played through both plug-ins and checked for dropouts.
#
# For each row a transmitter plug-in, hosted headless at real-time pace (48 kHz stereo,
# one clock), sends a gated 997 Hz tone at the row's frame size; a receiver plug-in in a
# second process at the row's host block records what it plays; 'quelbar analyze' then
# counts dropouts and bursts off their place (discontinuities) and measures the latency
# against the design (2 x max(block, frame) at each end). Each row runs several times.
# Small frames leave only a few milliseconds for the threads' scheduling: run it on a
# quiet machine (a build beside it shows as dropouts).
#
# usage: scripts/latency_table.sh [--seconds S] [--runs N] [--rows "BLOCK/FRAME ..."]
#                                 [--build-dir DIR] [--keep DIR]
#        (60 s, 3 runs, rows 512/4096 128/4096 64/1024 256/1024 512/512 128/512 128/128)
# --keep DIR: each take that is not clean is kept there, recording and reports, to be
# looked into ('quelbar analyze' again, the machine's stalls in the hosts' reports).
# The exit code is 1 when any run of any row is not clean.
# Its table for this machine, with what it shows, is kept in docs/latency.md.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUELBAR_BUILD_DIR:-$root/build}"
seconds=60
runs=3
rows="512/4096 128/4096 64/1024 256/1024 512/512 128/512 128/128"
keep=""
positive() { [[ "$1" =~ ^[1-9][0-9]*$ ]]; }
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) positive "${2:-}" || { echo "latency_table: --seconds expects a whole number of seconds" >&2; exit 2; }
               seconds="$2"; shift 2 ;;
    --runs) positive "${2:-}" || { echo "latency_table: --runs expects a whole number" >&2; exit 2; }
            runs="$2"; shift 2 ;;
    --rows) rows="${2:?--rows expects a list such as \"128/512 512/4096\"}"; shift 2 ;;
    --build-dir) build="${2:?--build-dir expects a value}"; shift 2 ;;
    --keep) keep="${2:?--keep expects a folder}"; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "latency_table: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
cell=""
for row in $rows; do
  [[ "$row" =~ ^[0-9]+/[0-9]+$ ]] || { echo "latency_table: a row is BLOCK/FRAME, not '$row'" >&2; exit 2; }
done
[ "$seconds" -ge 10 ] || { echo "latency_table: a take must last at least 10 seconds" >&2; exit 2; }

script_name=latency_table
. "$root/scripts/quelbar_parts.sh"

# The first value of a key in analyze's JSON report at an indentation (2: the report's
# own, 4: latency_ms's, 6: channel 1's, 8: what channel 1 counts after machine stalls).
json_value() {
  sed -n "s/^ \{$1\}\"$2\": *\([^,]*\),\{0,1\}$/\1/p" "$3" | head -n 1
}

# One take; writes its cell of the table ("clean" or what went wrong) and its latency,
# as "cell|latency", to $cell.
take() {
  local block="$1" frame="$2" run="$3" name="QUELBAR Latency $$ $1-$2-$3"
  local dir="$work/$block-$frame-$run"
  mkdir -p "$dir"
  write_state "$dir/transmitter.state" \
    "{\"dev_name\":\"$name\",\"ndi_latency\":$frame,\"is_muted\":false,\"volume\":0.0}"
  "$tool" host run "$transmitter" --realtime --rate 48000 --channels 2 --block "$block" \
    --seconds $((seconds + 300)) --state-in "$dir/transmitter.state" --tone 997 --gate 0.5 \
    >"$dir/transmitter.json" 2>"$dir/transmitter.err" &
  local sender=$!
  pids+=("$sender")
  # The take starts once the source can be found.
  if ! "$tool" receive "$name" --wait 30 --seconds 1 >/dev/null 2>&1; then
    kill "$sender" 2>/dev/null || true
    cell="no source|-"
    return
  fi
  "$tool" host run "$receiver" --realtime --rate 48000 --channels 2 --block "$block" --seconds "$seconds" \
    --name "$name" --output-wav "$dir/receiver.wav" >"$dir/receiver.json" 2>"$dir/receiver.err" || true
  kill -INT "$sender" 2>/dev/null || true
  wait "$sender" 2>/dev/null || true
  "$tool" analyze "$dir/receiver.wav" --sender-run "$dir/transmitter.json" --receiver-run "$dir/receiver.json" \
    --json >"$dir/analysis.json" 2>/dev/null || true
  local dropouts misplaced intact latency inside stalled stalls share
  dropouts="$(json_value 6 dropouts "$dir/analysis.json")"
  misplaced="$(json_value 6 misplaced_samples "$dir/analysis.json")"
  stalled="$(json_value 8 dropouts "$dir/analysis.json")"
  stalls="$(json_value 4 count "$dir/analysis.json")"
  share="$(json_value 4 share_of_take "$dir/analysis.json")"
  intact="$(json_value 2 intact "$dir/analysis.json")"
  latency="$(json_value 4 median "$dir/analysis.json")"
  if [ -z "$intact" ] || [ -z "$latency" ]; then
    cell="no recording|-"
    keep_take "$dir"
    return
  fi
  # The design's window: both delays, less up to one frame (a frame travels as one piece:
  # its first sample waits a frame less at the receiver than that end's delay counts), a
  # host block of slack either way.
  inside="$(awk -v l="$latency" -v b="$block" -v f="$frame" 'BEGIN {
    m = b > f ? b : f; design = 4 * m / 48; slack = b / 48
    print (l >= design - f / 48 - slack && l <= design + slack) ? "yes" : "no" }')"
  # Dropouts that followed a stall of the whole machine (a CPU that ran nothing at all
  # for a while, see 'quelbar host run') are the machine's: shown, but not counted.
  local after=""
  # How much of the take the stalls could explain says how much the cell still proves.
  [ "${stalled:-0}" -gt 0 ] &&
    after="$(awk -v n="$stalled" -v s="${stalls:-0}" -v p="${share:-0}" \
      'BEGIN { printf " (%d after the machine'"'"'s %d stalls, within reach of %.0f %% of the take)", n, s, 100 * p }')"
  if [ "$intact" = true ] && [ "$inside" = yes ]; then
    cell="$(printf 'clean%s|%.1f' "$after" "$latency")"
  elif [ "$intact" = true ]; then
    cell="$(printf 'latency outside the design|%.1f' "$latency")"
  else
    cell="$(printf '%s dropouts, %s samples misplaced%s|%.1f' "${dropouts:-?}" "${misplaced:-?}" "$after" "$latency")"
  fi
  is_clean "$cell" || keep_take "$dir"
  rm -f "$dir/receiver.wav"
}

# "clean", or "clean (N after the machine's stalls ...)": nothing the plug-ins are to blame for.
is_clean() { [[ "${1%%|*}" == clean || "${1%%|*}" == "clean ("* ]]; }

# A take that is not clean, copied whole into the --keep folder.
kept=()
keep_take() {
  [ -n "$keep" ] || return 0
  mkdir -p "$keep"
  cp -r "$1" "$keep/" && kept+=("$keep/$(basename "$1")")
}

echo "latency_table: $runs runs of $seconds s per row, 48 kHz stereo, one clock"
printf '\n| host block | frame size | design (ms) |'
for run in $(seq "$runs"); do printf ' run %d | latency (ms) |' "$run"; done
printf '\n|---|---|---|'
for run in $(seq "$runs"); do printf -- '---|---|'; done
printf '\n'
failed=0
for row in $rows; do
  block="${row%/*}" frame="${row#*/}"
  design_ms="$(awk -v b="$block" -v f="$frame" 'BEGIN { m = b > f ? b : f; printf "%.1f", 4 * m / 48 }')"
  printf '| %s | %s | %s |' "$block" "$frame" "$design_ms"
  for run in $(seq "$runs"); do
    take "$block" "$frame" "$run"
    is_clean "$cell" || failed=1
    printf ' %s | %s |' "${cell%%|*}" "${cell#*|}"
  done
  printf '\n'
done
[ ${#kept[@]} -eq 0 ] || { printf '\nlatency_table: the takes that were not clean are kept in\n'; printf '  %s\n' "${kept[@]}"; }
exit "$failed"
