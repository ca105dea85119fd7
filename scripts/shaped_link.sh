#!/usr/bin/env bash
# A Transmitter and a Receiver plug-in on two "machines" (network namespaces joined by
# a veth pair), the link shaped by the kernel's token-bucket filter (tc tbf) on the
# sender's side, as a Wi-Fi link or a busy switch shapes it:
#   stall mode: the link holds still for --stall-ms every --every seconds (its rate
#               switched to almost nothing and back; nothing is dropped, the queued
#               packets then arrive in a burst);
#   slow mode:  from --slow-at for --slow-for seconds the link carries --slow-kbit.
# Then 'quelbar analyze' on what the Receiver played: dropouts, misplaced samples and
# the latency at the start and at the end; and the Receiver's largest memory use.
# Needs root, `ip netns` and `tc`.
#
# usage: scripts/shaped_link.sh [--frame 8192] [--block 512] [--seconds 60]
#                               [--stall-ms 150 --every 10 | --slow-kbit K --slow-at S --slow-for D]
#                               [--expect rides-through|drops-out] [--build-dir DIR]
# --expect (stall mode) makes it a test, exit 1 unless the stream does as said (every hold
# played through, or each hold outlasting the delay costing a dropout) and the latency
# at the end is within half a host block of the one at the start.
# Its measurements (Wi-Fi holds, a link slower than the stream) are kept in docs/networks.md.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QUELBAR_BUILD_DIR:-$root/build}"
frame=8192 block=512 seconds=60 stall_ms=150 every=10 slow_kbit=0 slow_at=20 slow_for=10 expect=""
while [ $# -gt 0 ]; do
  case "$1" in
    --frame) frame="$2"; shift 2 ;;
    --block) block="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --stall-ms) stall_ms="$2"; shift 2 ;;
    --every) every="$2"; shift 2 ;;
    --slow-kbit) slow_kbit="$2"; shift 2 ;;
    --slow-at) slow_at="$2"; shift 2 ;;
    --slow-for) slow_for="$2"; shift 2 ;;
    --expect) expect="$2"; shift 2 ;;
    --build-dir) build="$2"; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "shaped_link: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
case "$expect" in ""|rides-through|drops-out) ;; *) echo "shaped_link: --expect rides-through|drops-out" >&2; exit 2 ;; esac
# As a test (--expect) it is skipped (77) where it cannot shape a link.
[ "$(id -u)" = 0 ] || { echo "shaped_link: needs root (network namespaces, tc)" >&2; exit $([ -n "$expect" ] && echo 77 || echo 1); }
script_name=shaped_link
. "$root/scripts/quelbar_parts.sh"
# The runtime's warnings are part of what this measures (a link too slow for the stream).
unset QUELBAR_NDI_LOG

a="qlbr-sa-$$" b="qlbr-sb-$$" veth_a="qsa$$" veth_b="qsb$$"
cleanup_links() { ip netns del "$a" 2>/dev/null || true; ip netns del "$b" 2>/dev/null || true; }
trap 'finish; cleanup_links' EXIT
ip netns add "$a"; ip netns add "$b"
ip link add "$veth_a" type veth peer name "$veth_b"
ip link set "$veth_a" netns "$a"; ip link set "$veth_b" netns "$b"
ip -n "$a" addr add 169.254.91.1/30 dev "$veth_a"; ip -n "$b" addr add 169.254.91.2/30 dev "$veth_b"
for ns in "$a" "$b"; do ip -n "$ns" link set lo up; done
ip -n "$a" link set "$veth_a" up; ip -n "$b" link set "$veth_b" up
# A roomy queue (16 MB): held packets wait, none is dropped by the shaper.
# A hold has a bucket of one packet: with the roomy one, the first 64 kB (a third of a
# second of the stream) would still pass at full speed and hide the hold.
shape() { ip netns exec "$a" tc qdisc "$1" dev "$veth_a" root tbf rate "$2" burst "${3:-64kb}" limit 16mb; }
shape add 100mbit

name="QUELBAR Shaped $$"
write_state "$work/transmitter.state" "{\"dev_name\":\"$name\",\"ndi_latency\":$frame,\"is_muted\":false,\"volume\":0.0}"
QUELBAR_NDI_INTERFACES=169.254.91.1 ip netns exec "$a" "$tool" host run "$transmitter" --realtime --block "$block" \
  --seconds $((seconds + 300)) --state-in "$work/transmitter.state" --tone 997 --gate 0.5 \
  >"$work/transmitter.json" 2>"$work/transmitter.err" &
sender=$!; pids+=("$sender")
QUELBAR_NDI_INTERFACES=169.254.91.2 ip netns exec "$b" "$tool" receive "$name" --wait 30 --seconds 1 >/dev/null 2>&1 ||
  { echo "shaped_link: the transmitter was not found across the link" >&2; exit 1; }
QUELBAR_NDI_INTERFACES=169.254.91.2 ip netns exec "$b" "$tool" host run "$receiver" --realtime --block "$block" \
  --seconds "$seconds" --name "$name" --output-wav "$work/receiver.wav" >"$work/receiver.json" 2>"$work/receiver.err" &
receiving=$!; pids+=("$receiving")

# The shaping, on its own clock, while the Receiver's host runs; its largest memory
# (resident set of the host process, sampled every 100 ms).
start=$(date +%s.%N) largest_kb=0 events=""
host_pid() { pgrep -P "$receiving" -f "host run" 2>/dev/null | head -n 1 || true; }
elapsed() { awk -v s="$start" -v n="$(date +%s.%N)" 'BEGIN { printf "%.2f", n - s }'; }
next_stall=$every slow_done=0
while kill -0 "$receiving" 2>/dev/null; do
  now="$(elapsed)"
  pid="$(host_pid)"; [ -n "$pid" ] || pid=$receiving
  kb="$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)"
  [ "${kb:-0}" -gt "$largest_kb" ] && largest_kb="$kb"
  if [ "$slow_kbit" -gt 0 ]; then
    if [ "$slow_done" = 0 ] && awk -v n="$now" -v s="$slow_at" 'BEGIN { exit !(n >= s) }'; then
      shape change "${slow_kbit}kbit"; events+=" slow@$now"; slow_done=1
    elif [ "$slow_done" = 1 ] && awk -v n="$now" -v s="$((slow_at + slow_for))" 'BEGIN { exit !(n >= s) }'; then
      shape change 100mbit; events+=" fast@$now"; slow_done=2
    fi
  elif [ "$stall_ms" -gt 0 ] && awk -v n="$now" -v s="$next_stall" 'BEGIN { exit !(n >= s) }' &&
       awk -v n="$now" -v e="$((seconds - 2))" 'BEGIN { exit !(n < e) }'; then
    shape change 8kbit 2kb; sleep "$(awk -v m="$stall_ms" 'BEGIN { print m / 1000 }')"; shape change 100mbit
    events+=" stall@$now"; next_stall=$((next_stall + every))
  fi
  sleep 0.1
done
wait "$receiving" || true
kill -INT "$sender" 2>/dev/null || true
wait "$sender" 2>/dev/null || true
dropped="$(ip netns exec "$a" tc -s qdisc show dev "$veth_a" | sed -n 's/.*dropped \([0-9]*\).*/\1/p' | head -n 1)"
"$tool" analyze "$work/receiver.wav" --sender-run "$work/transmitter.json" --receiver-run "$work/receiver.json" \
  --json >"$work/analysis.json" 2>/dev/null || true
echo "shaped_link: frame $frame, block $block, $seconds s; shaping:${events:- none}; packets the shaper dropped: ${dropped:-?}"
echo "shaped_link: the Receiver's host used at most $((largest_kb / 1024)) MiB"
verdict=0
python3 - "$work/analysis.json" "$expect" "$block" "$seconds" "$every" <<'PY' || verdict=1
import json, sys
a = json.load(open(sys.argv[1]))
expect, block, seconds, every = sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
c = a["channels"][0]
lat = a.get("latency_ms", {})
print("shaped_link: channel 1: dropouts %s, misplaced samples %s, jumps %s, bursts %s; latency first %s ms, last %s ms, median %s ms"
      % (c.get("dropouts"), c.get("misplaced_samples"), c.get("jumps"), c.get("bursts"),
         lat.get("first"), lat.get("last"), lat.get("median")))
after = c.get("after_machine_stalls", {})
stalls = a.get("machine_stalls", {})
print("shaped_link: of those after a stall of the machine itself (not the link): dropouts %s, misplaced %s; "
      "the machine's stalls: %s" % (after.get("dropouts"), after.get("misplaced_samples"), stalls.get("count")))
print("shaped_link: intact: %s" % a.get("intact"))
if expect:
    faults = []
    dropouts, bursts = c.get("dropouts") or 0, c.get("bursts") or 0
    holds = int((seconds - 2) // every)
    if bursts < seconds - 5:
        faults.append("the tone was heard in %d bursts of about %d" % (bursts, seconds))
    if expect == "rides-through" and dropouts != 0:
        faults.append("%d dropouts although the delay outlasts each hold" % dropouts)
    if expect == "drops-out" and dropouts < holds:
        faults.append("%d dropouts for %d holds longer than the delay: the link was not held" % (dropouts, holds))
    first, last = lat.get("first"), lat.get("last")
    half_block_ms = 0.5 * block / 48.0
    if first is None or last is None or abs(last - first) > half_block_ms:
        faults.append("the latency went from %s to %s ms (half a block is %.1f ms)" % (first, last, half_block_ms))
    print("shaped_link: verdict: %s" % ("; ".join(faults) if faults else "as expected (%s)" % expect))
    sys.exit(1 if faults else 0)
PY
grep -h "quelbar-ndi\|network delivers\|underr\|Dropouts" "$work/receiver.err" "$work/receiver.json" 2>/dev/null | sort | uniq -c | head -n 20 || true
exit "$verdict"
